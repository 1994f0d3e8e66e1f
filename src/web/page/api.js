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

// A login waits its turn when the service checks others' passwords just
// then (503): it says when to try again.
export async function login(user, password) {
  for (let attempt = 1; ; attempt++) {
    try {
      return toSession(await call("POST", "/api/login", { user, password }));
    } catch (e) {
      if (e.status !== 503 || attempt === 5) throw e;
      await new Promise((done) => setTimeout(done, (e.retryAfter || 1) * 1000));
    }
  }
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

// A backup's result and time, from the last transfer when it was a backup,
// else from the vault's record of the last backup that reached it.
function lastBackupOf(report, vault) {
  if (report && report.command === "backup") return { result: report.result, time: seconds(report.time) };
  if (vault && vault.lastBackup) return { result: "done", time: seconds(vault.lastBackup) };
  return null;
}

// A machine as a tile shows it.
function toMachine(m) {
  const vault = m.vault || null;
  const head = vault && vault.head && vault.head.id ? vault.head : null;
  return {
    name: m.machine,
    link: m.connected ? "connected" : "disconnected",
    transfer: m.transfer ? toTransfer(m.transfer) : null,
    newest: head ? { comment: head.comment, time: seconds(head.time), id: head.id } : null,
    released: vault && vault.released ? { number: vault.released.number, id: vault.released.id } : null,
    drift: !!(vault && vault.drift),
    lastBackup: lastBackupOf(m.lastTransfer, vault),
  };
}

// A transfer: {kind: backup or send, done, total} bytes.
function toTransfer(t, kind) {
  return { kind: t.command || kind || "backup", done: t.done || 0, total: t.expected || 0 };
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
// refresh: the machine's state and versions are to be fetched again; ended:
// the last transfer's report.
function toChange(e) {
  switch (e.event) {
    case "connected":
      return { link: "connected" };
    case "disconnected":
      return { link: "disconnected" };
    case "transferStarted":
      return { transfer: toTransfer(e) };
    case "progress":
      return { progress: toTransfer(e) };
    case "transferFinished": {
      const change = { transfer: null, refresh: true, ended: e.report };
      if (e.report && e.report.command === "backup") change.lastBackup = lastBackupOf(e.report, null);
      return change;
    }
    case "released":
      return { refresh: true };
    default:
      return null;
  }
}
