// Every call the page makes to zorva-fleet, and the one place that turns the
// service's JSON into what the page shows: a change of the service's routes
// or fields is a change of this file alone.

let csrf = "";

// The error a call raises: the HTTP status and the service's words.
export class ApiError extends Error {
  constructor(status, message, retryAfter) {
    super(message);
    this.status = status;
    this.retryAfter = retryAfter;
  }
}

async function call(method, path, body) {
  const headers = {};
  if (method !== "GET") {
    headers["X-CSRF-Token"] = csrf;
    headers["Content-Type"] = "application/json";
  }
  const response = await fetch(path, {
    method,
    headers,
    body: method === "GET" ? undefined : JSON.stringify(body || {}),
    credentials: "same-origin",
    cache: "no-store",
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  if (!response.ok) {
    const retry = Number(response.headers.get("Retry-After")) || 0;
    throw new ApiError(response.status, (json && json.error) || response.statusText, retry);
  }
  return json;
}

const machinePath = (name) => "/api/machines/" + encodeURIComponent(name);

// Who is logged in: {user, role, open}; open is a service without users,
// where everybody may do everything.
function toSession(json) {
  if (json.csrf) csrf = json.csrf;
  return { user: json.user || "", role: json.role || "admin", open: !!json.open };
}

export async function session() {
  return toSession(await call("GET", "/api/session"));
}

export async function login(user, password) {
  return toSession(await call("POST", "/api/login", { user, password }));
}

export async function logout() {
  await call("POST", "/api/logout");
  csrf = "";
}

// The service's clock less ours, in seconds, from the last list: ages are
// the service's, whatever a tablet's clock says.
let clockOffset = 0;
export function serverNow() {
  return Date.now() / 1000 + clockOffset;
}
const seconds = (iso) => (iso ? Date.parse(iso) / 1000 : null);

// A machine as a tile shows it.
function toMachine(m) {
  const vault = m.vault || m.status || {};
  const head = vault.head && vault.head.id ? vault.head : null;
  const backup = m.lastBackup || null;
  return {
    name: m.machine || m.name,
    link: m.link === "connected" || m.connected === true ? "connected" : "disconnected",
    transfer: m.transfer ? toTransfer(m.transfer) : null,
    newest: head ? { comment: head.comment, time: seconds(head.time), id: head.id } : null,
    released: vault.released ? { number: vault.released.number, id: vault.released.id } : null,
    drift: !!vault.drift,
    lastBackup: backup
      ? { result: backup.result, time: seconds(backup.time) }
      : vault.lastBackup
        ? { result: "done", time: seconds(vault.lastBackup) }
        : null,
  };
}

function toTransfer(t) {
  return { kind: t.kind || t.command || "receive", done: t.bytes || 0, total: t.total || 21800 };
}

export async function machines() {
  const json = await call("GET", "/api/machines");
  if (json.now) clockOffset = seconds(json.now) - Date.now() / 1000;
  return json.machines.map(toMachine);
}

export async function machine(name) {
  return toMachine(await call("GET", machinePath(name)));
}

// Versions newest first: {id, time, action, user, host, reason, comment, releases}.
export async function versions(name) {
  const json = await call("GET", machinePath(name) + "/versions");
  return json.versions.map((v) => ({ ...v, time: seconds(v.time) }));
}

// {commentA, commentB, differingBytes, ranges: [{offset, length, a, b}]}
export async function compare(name, a, b) {
  const query = "?a=" + encodeURIComponent(a) + "&b=" + encodeURIComponent(b);
  return call("GET", machinePath(name) + "/compare" + query);
}

export function programUrl(name, id) {
  return machinePath(name) + "/versions/" + encodeURIComponent(id) + "/program";
}

export async function backup(name) {
  return call("POST", machinePath(name) + "/backup");
}

export async function sendReleased(name) {
  return call("POST", machinePath(name) + "/send", { revision: "released" });
}

export async function release(name, id, reason) {
  return call("POST", machinePath(name) + "/release", { revision: id, reason });
}

// The service's live events, each handed on as (machine name, change of its
// tile); opened again after a loss, with onState(true/false) telling the page.
export function events(onChange, onState) {
  let socket = null;
  let wait = 1000;
  const open = () => {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/api/events");
    socket.onopen = () => {
      wait = 1000;
      onState(true);
    };
    socket.onmessage = (message) => {
      let e;
      try {
        e = JSON.parse(message.data);
      } catch {
        return;
      }
      const change = toChange(e);
      if (change) onChange(e.machine, change);
    };
    socket.onclose = () => {
      onState(false);
      setTimeout(open, wait);
      wait = Math.min(wait * 2, 30000);
    };
  };
  open();
  return () => {
    if (socket) {
      socket.onclose = null;
      socket.close();
    }
  };
}

// An event as the change it makes to a tile; null for one the page ignores.
function toChange(e) {
  switch (e.event) {
    case "connected":
      return { link: "connected" };
    case "disconnected":
      return { link: "disconnected" };
    case "progress":
      return { transfer: toTransfer(e) };
    case "finished":
      return { transfer: null, refresh: true };
    default:
      return null;
  }
}
