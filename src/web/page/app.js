// The page: the login, the overview of every machine and a machine's own
// page, drawn from the service's answers and kept live by its events. It
// decides nothing the service would not: a button a role may not use is not
// shown, and the service refuses it anyway.

import * as api from "./api.js";
import { Languages, age, dateTime, language, setLanguage, t, wordsOf } from "./texts.js";

const Roles = ["viewer", "operator", "engineer", "admin"];
const Needs = { backup: "operator", sendReleased: "operator", release: "engineer" };

const state = {
  session: null,
  machines: new Map(), // name -> what its tile shows
  tiles: new Map(), // name -> the tile's elements
  filter: { name: "", state: "all" },
  machine: null, // the machine whose page is open
  stopEvents: null,
};

const view = document.getElementById("view");

// An element with attributes and children (texts or elements).
function el(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === false || value == null) continue;
    if (key === "class") e.className = value;
    else if (key.startsWith("on")) e.addEventListener(key.slice(2), value);
    else e.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child != null) e.append(child);
  }
  return e;
}

function may(what) {
  const s = state.session;
  return !!s && (s.open || Roles.indexOf(s.role) >= Roles.indexOf(Needs[what]));
}

// ---- header ----

function drawHeader() {
  document.documentElement.lang = language;
  const nav = document.getElementById("languages");
  nav.setAttribute("aria-label", t("language"));
  nav.replaceChildren(
    ...Languages.map((lang) =>
      el(
        "button",
        {
          type: "button",
          lang,
          "aria-pressed": String(lang === language),
          title: wordsOf(lang).languageName,
          onclick: () => {
            setLanguage(lang);
            drawHeader();
            show();
          },
        },
        lang.toUpperCase(),
      ),
    ),
  );
  const who = document.getElementById("who");
  const s = state.session;
  who.replaceChildren();
  if (s && !s.open) {
    who.append(
      el("span", { id: "user" }, `${s.user} (${t("role_" + s.role)})`),
      el("button", { type: "button", id: "logout", onclick: logout }, t("logout")),
    );
  }
}

let lost = false;
function setLive(on) {
  document.getElementById("live").textContent = on ? "" : t("reconnecting");
  // Back after a loss: what happened meanwhile is fetched whole.
  if (on && lost && state.session) refreshAll();
  lost = !on;
}

// ---- the login ----

function drawLogin(note = "") {
  state.machine = null;
  const message = el("p", { class: "message error", role: "alert", id: "login-message" }, note);
  const user = el("input", { id: "login-user", name: "username", autocomplete: "username", required: true });
  const password = el("input", {
    id: "login-password",
    name: "password",
    type: "password",
    autocomplete: "current-password",
    required: true,
  });
  const form = el(
    "form",
    {
      onsubmit: async (event) => {
        event.preventDefault();
        message.textContent = "";
        try {
          state.session = await api.login(user.value, password.value);
          password.value = "";
          await start();
        } catch (e) {
          password.value = "";
          message.textContent =
            e.status === 401
              ? t("wrongLogin")
              : e.status === 429
                ? t("waitLogin", e.retryAfter || 1)
                : t("failed", e.message);
        }
      },
    },
    el("label", {}, t("name"), user),
    el("label", {}, t("password"), password),
    el("button", { type: "submit", id: "login-submit" }, t("login")),
    message,
  );
  view.replaceChildren(el("section", { class: "login" }, el("h1", {}, "ZORVA"), form));
  user.focus();
}

async function logout() {
  try {
    await api.logout();
  } catch {
    // Ended already: the login is what follows either way.
  }
  stopEvents();
  state.session = null;
  state.machines.clear();
  location.hash = "#/";
  drawHeader();
  drawLogin();
}

// ---- the overview ----

function linkText(m) {
  return m.link === "connected" ? t("connected") : t("disconnected");
}

function transferText(tr) {
  const pct = tr.total ? Math.min(100, Math.floor((100 * tr.done) / tr.total)) : 0;
  const key = tr.kind === "send" ? "sending" : tr.kind === "backup" ? "backingUp" : "receiving";
  return { text: t(key, pct), pct };
}

function resultText(result) {
  return result === "done" || result === "unchanged" ? t("result_" + result) : t("result_failed");
}

function backupFailed(b) {
  return !!b && b.result !== "done" && b.result !== "unchanged";
}

function backupText(b) {
  if (!b) return t("never");
  return `${resultText(b.result)}, ${age(api.serverNow() - b.time)}`;
}

// What the vault says of a machine: its newest version, its release and its
// last backup, as terms and their descriptions.
function facts(m) {
  const newest = m.newest
    ? `${m.newest.comment} · ${age(api.serverNow() - m.newest.time)}`
    : t("noVersion");
  const released = m.released ? t("releaseNumber", m.released.number) : t("none");
  return [
    el("dt", {}, t("newest")),
    el("dd", { class: "newest" }, newest),
    el("dt", {}, t("released")),
    el("dd", { class: "released" }, released),
    el("dt", {}, t("lastBackup")),
    el("dd", { class: backupFailed(m.lastBackup) ? "backup failed" : "backup" }, backupText(m.lastBackup)),
  ];
}

function makeTile(name) {
  const parts = {
    link: el("span", { class: "link" }),
    drift: el("span", { class: "badge", title: t("driftTitle") }, t("drift")),
    progress: el("progress", { max: "100" }),
    progressText: el("span", { class: "progress-text" }),
    facts: el("dl"),
  };
  parts.transfer = el("div", { class: "transfer" }, parts.progressText, parts.progress);
  parts.root = el(
    "a",
    { class: "tile", href: "#/machine/" + encodeURIComponent(name), "data-machine": name },
    el("h2", {}, el("span", { class: "name" }, name), parts.drift),
    parts.link,
    parts.transfer,
    parts.facts,
  );
  return parts;
}

function fillTile(parts, m) {
  parts.root.classList.toggle("connected", m.link === "connected");
  parts.link.textContent = linkText(m);
  parts.drift.hidden = !m.drift;
  parts.transfer.hidden = !m.transfer;
  if (m.transfer) {
    const { text, pct } = transferText(m.transfer);
    parts.progressText.textContent = text;
    parts.progress.value = pct;
  }
  parts.facts.replaceChildren(...facts(m));
}

function matches(m) {
  const f = state.filter;
  if (f.name && !m.name.toLowerCase().includes(f.name.toLowerCase())) return false;
  switch (f.state) {
    case "connected":
    case "disconnected":
      return m.link === f.state;
    case "transfer":
      return !!m.transfer;
    case "drift":
      return m.drift;
    case "backupFailed":
      return backupFailed(m.lastBackup);
    default:
      return true;
  }
}

function applyFilter() {
  let shown = 0;
  for (const [name, parts] of state.tiles) {
    const visible = matches(state.machines.get(name));
    parts.root.hidden = !visible;
    if (visible) shown++;
  }
  const count = document.getElementById("count");
  if (count) count.textContent = t("shownOf", shown, state.tiles.size);
}

function drawOverview() {
  state.machine = null;
  const name = el("input", {
    type: "search",
    id: "filter-name",
    value: state.filter.name,
    placeholder: t("filterName"),
    "aria-label": t("filterName"),
    oninput: (e) => {
      state.filter.name = e.target.value;
      applyFilter();
    },
  });
  const options = [
    ["all", t("stateAll")],
    ["connected", t("connected").trim()],
    ["disconnected", t("disconnected").trim()],
    ["transfer", t("stateTransfer")],
    ["drift", t("stateDrift")],
    ["backupFailed", t("stateBackupFailed")],
  ];
  const select = el(
    "select",
    {
      id: "filter-state",
      onchange: (e) => {
        state.filter.state = e.target.value;
        applyFilter();
      },
    },
    options.map(([value, text]) =>
      el("option", { value, selected: value === state.filter.state }, text),
    ),
  );
  const grid = el("div", { class: "tiles", id: "tiles" });
  state.tiles.clear();
  const sorted = [...state.machines.values()].sort((a, b) => a.name.localeCompare(b.name));
  for (const m of sorted) {
    const parts = makeTile(m.name);
    fillTile(parts, m);
    state.tiles.set(m.name, parts);
    grid.append(parts.root);
  }
  // The frame after the first overview's tiles: its time is the overview's
  // first paint, which bench/web.py reads.
  if (!performance.getEntriesByName("zorva-overview").length)
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("zorva-overview")));
  view.replaceChildren(
    el("h1", {}, t("machines")),
    el(
      "div",
      { class: "tools" },
      name,
      el("label", {}, t("filterState"), select),
      el("span", { class: "count", id: "count", role: "status" }),
    ),
    grid,
  );
  applyFilter();
}

// ---- a machine's page ----

function message(text, error = false) {
  const m = document.getElementById("message");
  if (!m) return;
  m.textContent = text;
  m.classList.toggle("error", error);
}

function errorText(e) {
  if (e.status === 403) return t("forbidden");
  if (e.status === 409) return t("busy");
  return t("failed", e.message);
}

async function act(button, what, run) {
  button = button || el("button");
  button.disabled = true;
  if (button.textContent) message(t("started", button.textContent));
  try {
    const result = await run();
    message(what(result));
  } catch (e) {
    if (e.status === 401) return sessionEnded();
    message(errorText(e), true);
  } finally {
    button.disabled = false;
  }
}

function drawMachineHead(m) {
  const head = document.getElementById("machine-head");
  if (!head) return;
  const parts = [
    el("span", { class: "link" + (m.link === "connected" ? " connected" : ""), id: "machine-link" }, linkText(m)),
  ];
  if (m.drift) parts.push(el("span", { class: "badge", title: t("driftTitle") }, t("drift")));
  if (m.transfer) {
    const { text, pct } = transferText(m.transfer);
    parts.push(el("span", {}, text), el("progress", { max: "100", value: String(pct) }));
  }
  parts.push(el("dl", { class: "facts" }, facts(m)));
  head.replaceChildren(...parts);
}

function releaseDialog(name, version) {
  const reason = el("textarea", { id: "release-reason", required: true, maxlength: "500" });
  const dialog = el(
    "dialog",
    { id: "release-dialog" },
    el(
      "form",
      { method: "dialog" },
      el("h2", {}, t("releaseThis")),
      el("p", {}, `${dateTime(new Date(version.time * 1000))} · ${version.comment}`),
      el("label", { for: "release-reason" }, t("reason")),
      reason,
      el(
        "div",
        { class: "buttons" },
        el("button", { type: "button", class: "plain", onclick: () => dialog.close() }, t("cancel")),
        el("button", { type: "submit", value: "release", id: "release-confirm" }, t("release")),
      ),
    ),
  );
  dialog.addEventListener("close", () => {
    dialog.remove();
    if (dialog.returnValue !== "release" || !reason.value.trim()) return;
    act(null, (r) => t("releasedAs", r.number), async () => {
      const r = await api.release(name, version.id, reason.value.trim());
      await reloadMachine(name);
      return r;
    });
  });
  document.body.append(dialog);
  dialog.showModal();
  reason.focus();
}

function sendDialog(m, button) {
  const dialog = el(
    "dialog",
    { id: "send-dialog" },
    el(
      "form",
      { method: "dialog" },
      el("p", {}, t("confirmSend", m.released.number, m.name)),
      el(
        "div",
        { class: "buttons" },
        el("button", { type: "submit", value: "cancel", class: "plain" }, t("cancel")),
        el("button", { type: "submit", value: "send", id: "send-confirm" }, t("send")),
      ),
    ),
  );
  dialog.addEventListener("close", () => {
    dialog.remove();
    if (dialog.returnValue === "send")
      act(button, () => t("started", button.textContent), () => api.sendReleased(m.name));
    button.focus();
  });
  document.body.append(dialog);
  dialog.showModal();
}

function drawVersions(name, list) {
  const body = el("tbody");
  list.forEach((v, i) => {
    const row = el(
      "tr",
      { "data-version": v.id },
      el("td", { class: "pick" }, el("input", { type: "radio", name: "a", value: v.id, "aria-label": `${t("compareA")} ${i + 1}`, checked: i === 1 || (list.length === 1 && i === 0) })),
      el("td", { class: "pick" }, el("input", { type: "radio", name: "b", value: v.id, "aria-label": `${t("compareB")} ${i + 1}`, checked: i === 0 })),
      el("td", {}, dateTime(new Date(v.time * 1000)), el("br"), el("small", {}, age(api.serverNow() - v.time))),
      el("td", {}, t("action_" + v.action)),
      el("td", {}, v.user + (v.host ? "@" + v.host : "")),
      el("td", { class: "comment" }, v.comment, v.releases && v.releases.length ? el("span", { class: "badge" }, v.releases.map((n) => t("releaseNumber", n)).join(", ")) : null),
      el("td", {}, v.reason || ""),
      el(
        "td",
        { class: "act" },
        el("a", { href: api.programUrl(name, v.id), download: `${name}-${v.id.slice(0, 8)}.R74`, class: "download" }, t("download")),
        may("release")
          ? el("button", { type: "button", class: "plain release", onclick: () => releaseDialog(name, v) }, t("releaseThis"))
          : null,
      ),
    );
    body.append(row);
  });
  const table = el(
    "table",
    { id: "versions" },
    el(
      "thead",
      {},
      el("tr", {}, [t("compareA"), t("compareB"), t("when"), t("action"), t("who"), t("comment"), t("why"), ""].map((h) => el("th", { scope: "col" }, h))),
    ),
    body,
  );
  document.getElementById("versions-place").replaceChildren(el("div", { class: "scroll" }, table));
}

async function drawComparison(name) {
  const a = document.querySelector('input[name="a"]:checked');
  const b = document.querySelector('input[name="b"]:checked');
  const place = document.getElementById("comparison");
  if (!a || !b) return;
  try {
    const c = await api.compare(name, a.value, b.value);
    const rows = c.ranges.map((r) =>
      el("tr", {}, el("td", {}, String(r.offset)), el("td", {}, String(r.length)), el("td", { class: "hex" }, r.a), el("td", { class: "hex" }, r.b)),
    );
    place.replaceChildren(
      el(
        "section",
        { class: "comparison", "aria-live": "polite" },
        el("dl", {}, el("dt", {}, t("commentA")), el("dd", { id: "comment-a" }, c.commentA), el("dt", {}, t("commentB")), el("dd", { id: "comment-b" }, c.commentB)),
        el("p", { id: "differing" }, c.differingBytes ? t("differingBytes", c.differingBytes) : t("identical")),
        rows.length
          ? el(
              "div",
              { class: "scroll" },
              el(
                "table",
                { id: "ranges" },
                el("thead", {}, el("tr", {}, [t("offset"), t("length"), t("bytesA"), t("bytesB")].map((h) => el("th", { scope: "col" }, h)))),
                el("tbody", {}, rows),
              ),
            )
          : null,
      ),
    );
  } catch (e) {
    if (e.status === 401) return sessionEnded();
    place.replaceChildren(el("p", { class: "message error" }, errorText(e)));
  }
}

async function reloadMachine(name) {
  try {
    const [m, list] = await Promise.all([api.machine(name), api.versions(name)]);
    state.machines.set(name, m);
    if (state.machine !== name) return;
    drawMachineHead(m);
    drawVersions(name, list);
    const send = document.getElementById("send-released");
    if (send) send.disabled = !m.released;
  } catch (e) {
    if (e.status === 401) return sessionEnded();
    message(e.status === 404 ? t("notFound") : errorText(e), true);
  }
}

function drawMachine(name) {
  state.machine = name;
  const m = state.machines.get(name) || { name, link: "disconnected" };
  const buttons = [];
  if (may("backup")) {
    const b = el("button", { type: "button", id: "backup" }, t("backupNow"));
    // The backup runs on; its result comes as an event (change, above).
    b.addEventListener("click", () => act(b, () => t("started", b.textContent), () => api.backup(name)));
    buttons.push(b);
  }
  if (may("sendReleased")) {
    const s = el("button", { type: "button", id: "send-released", disabled: !m.released }, t("sendReleased"));
    s.addEventListener("click", () => {
      const now = state.machines.get(name);
      if (!now || !now.released) return message(t("noRelease"), true);
      sendDialog(now, s);
    });
    buttons.push(s);
  }
  const compareButton = el("button", { type: "button", class: "plain", id: "compare", onclick: () => drawComparison(name) }, t("compare"));
  view.replaceChildren(
    el("p", {}, el("a", { href: "#/", id: "back" }, "← " + t("allMachines"))),
    el("h1", {}, name),
    el("div", { id: "machine-head", class: "tools" }),
    el("div", { class: "actions" }, buttons),
    el("p", { id: "message", class: "message", role: "status", "aria-live": "polite" }),
    el("h2", {}, t("versions")),
    el("div", { id: "versions-place" }),
    el("div", { class: "actions" }, compareButton),
    el("div", { id: "comparison" }),
  );
  drawMachineHead(m);
  reloadMachine(name);
}

// ---- live changes ----

let pending = new Map();
let frame = 0;

// Events may come faster than frames: each tile is drawn once a frame.
function change(name, c) {
  const m = state.machines.get(name);
  if (!m) return;
  if ("link" in c) m.link = c.link;
  if ("transfer" in c) m.transfer = c.transfer;
  if (c.progress) m.transfer = { ...c.progress, kind: m.transfer ? m.transfer.kind : c.progress.kind };
  if (c.lastBackup) m.lastBackup = c.lastBackup;
  if (c.ended && state.machine === name) {
    const r = c.ended;
    const ok = r.result === "done" || r.result === "unchanged";
    if (!ok) message(t("failed", `${r.result}${r.message ? ": " + r.message : ""}`), true);
    else if (r.command === "send") message(t("sent"));
    else message(r.result === "unchanged" ? t("storedSame") : t("storedNew"));
  }
  pending.set(name, m);
  if (c.refresh) refreshOne(name);
  if (!frame) frame = requestAnimationFrame(drawPending);
}

function drawPending() {
  frame = 0;
  const names = pending;
  pending = new Map();
  for (const [name, m] of names) {
    const parts = state.tiles.get(name);
    if (parts && parts.root.isConnected) fillTile(parts, m);
    if (state.machine === name) drawMachineHead(m);
  }
  if (state.tiles.size) applyFilter();
}

async function refreshOne(name) {
  try {
    const m = await api.machine(name);
    state.machines.set(name, m);
    pending.set(name, m);
    if (!frame) frame = requestAnimationFrame(drawPending);
    if (state.machine === name) reloadMachine(name);
  } catch {
    // The next event or reconnection draws it again.
  }
}

async function refreshAll() {
  try {
    for (const m of await api.machines()) {
      state.machines.set(m.name, m);
      pending.set(m.name, m);
    }
    if (!frame) frame = requestAnimationFrame(drawPending);
  } catch (e) {
    if (e.status === 401) sessionEnded();
  }
}

function stopEvents() {
  if (state.stopEvents) state.stopEvents();
  state.stopEvents = null;
}

function sessionEnded() {
  stopEvents();
  state.session = null;
  drawHeader();
  drawLogin(t("sessionEnded"));
}

// ---- views ----

function show() {
  if (!state.session) return drawLogin();
  const hash = decodeURIComponent(location.hash.slice(1));
  if (hash.startsWith("/machine/")) drawMachine(hash.slice(9));
  else drawOverview();
  // Keyboard and screen reader start at the new view, seen from its top.
  view.focus({ preventScroll: true });
  window.scrollTo(0, 0);
}

async function start() {
  const list = await api.machines();
  state.machines = new Map(list.map((m) => [m.name, m]));
  drawHeader();
  show();
  if (!state.stopEvents) state.stopEvents = api.events(change, setLive);
}

// Ages on the screen move on once a minute; this asks the service nothing.
setInterval(() => {
  for (const [name, parts] of state.tiles) {
    if (parts.root.isConnected) fillTile(parts, state.machines.get(name));
  }
}, 60000);

window.addEventListener("hashchange", () => {
  if (state.session) show();
});

(async () => {
  drawHeader();
  try {
    state.session = await api.session();
    await start();
  } catch (e) {
    state.session = null;
    drawLogin(e.status === 401 || !e.status ? "" : t("failed", e.message));
  }
})();
