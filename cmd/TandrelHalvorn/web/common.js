"use strict";
// Shared by both pages. Daemon text only ever reaches the page as text nodes (`h`, textContent)
// or through `esc`; the only markup set from strings is this file's own icons and window.SVG.

function pingError(message) {
  try {
    if (typeof window.halvornPing !== "function") return;
    const sent = window.halvornPing("error: " + message);
    if (sent && typeof sent.catch === "function") sent.catch(() => {});
  } catch (_) {
    // The log is best effort; a failing ping must not raise another error.
  }
}
window.addEventListener("error", (e) => pingError(e.message));
window.addEventListener("unhandledrejection", (e) =>
  pingError(e.reason && e.reason.message !== undefined ? e.reason.message : String(e.reason)));

// Readers that give a value of the expected type or an empty one, so that replies with missing
// fields or wrong types draw as empty.
const own = (o, k) => o !== null && typeof o === "object" && Object.prototype.hasOwnProperty.call(o, k);
const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const obj = (v) => (isObj(v) ? v : {});
const arr = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (typeof v === "string" ? v : "");
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const field = (o, k) => (own(o, k) ? o[k] : undefined);

async function api(method, path, body) {
  const reply = obj(await window.halvornRequest(method, path, body === undefined ? null : body));
  const status = num(reply.status);
  if (!status) throw new Error(str(reply.error) || "Tandrel Halvorn isn't running");
  const data = reply.body;
  if (status >= 400) throw new Error(str(field(data, "error")) || "HTTP " + status);
  return isObj(data) ? data : {};
}

function esc(text) {
  if (text === null || text === undefined) return "";
  return String(text).replace(/[&<>"']/g, (c) =>
    ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

// An element with attributes (functions become listeners, "class" and "text" are shortcuts) and
// children (strings become text nodes; null and false are left out).
function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (typeof v === "function") el.addEventListener(k.replace(/^on/, ""), v);
    else if (k === "class") el.className = v;
    else if (k === "text") el.textContent = v;
    else if (k === "value") el.value = v;
    else if (k === "checked" || k === "disabled" || k === "hidden") el[k] = true;
    else el.setAttribute(k, v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === "string" ? document.createTextNode(c) : c);
  }
  return el;
}

let toastTimer = 0;
function toast(text, ms) {
  let el = document.getElementById("toast");
  if (!el) {
    el = h("div", { id: "toast", role: "status" });
    document.body.append(el);
  }
  el.textContent = String(text);
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, ms || 1800);
}

async function copyText(text, label) {
  try {
    await window.halvornCopy(String(text));
    toast(label || "Copied");
  } catch (_) {
    toast("Couldn't copy");
  }
}

function relTime(seconds) {
  if (!seconds) return "";
  const d = Date.now() / 1000 - seconds;
  if (d < 60) return "just now";
  if (d < 3600) return Math.floor(d / 60) + " min";
  if (d < 86400) return Math.floor(d / 3600) + " h";
  return Math.floor(d / 86400) + " d";
}

const AGENTS = [
  { id: "claude", name: "Claude Code", maker: "Anthropic", tint: "#D97857" },
  { id: "codex", name: "Codex", maker: "OpenAI", tint: "#2A2A31" },
  { id: "grok", name: "Grok Build", maker: "xAI", tint: "#46464D" },
  { id: "kimi", name: "Kimi Code", maker: "Moonshot AI", tint: "#1F73F2" },
  { id: "omp", name: "Oh My Pi", maker: "Open source", tint: "#179966" },
];
for (const a of AGENTS) AGENTS[a.id] = a;
const agentOf = (id) => (typeof id === "string" && own(AGENTS, id) && isObj(AGENTS[id]) ? AGENTS[id] : null);

const iconPath = (d) => `<path d="${d}"/>`;
const ICON = {
  grid: iconPath("M4 4h5v5H4zM11 4h5v5h-5zM4 11h5v5H4zM11 11h5v5h-5z"),
  more: '<circle cx="4.5" cy="10" r="1.2"/><circle cx="10" cy="10" r="1.2"/><circle cx="15.5" cy="10" r="1.2"/>',
  plus: iconPath("M10 4v12M4 10h12"),
  power: iconPath("M10 3v7M6.1 5.6a6 6 0 1 0 7.8 0"),
  terminal: iconPath("M3 4.5h14v11H3zM6 8l2.5 2L6 12M10.5 12.5H14"),
  folder: iconPath("M2.5 5.5a1 1 0 0 1 1-1h4l1.8 2h7.2a1 1 0 0 1 1 1v7.5a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1z"),
  up: iconPath("M10 16V4M5 9l5-5 5 5"),
  back: iconPath("M12.5 4 6.5 10l6 6"),
  link: iconPath("M8.5 11.5a3 3 0 0 0 4.2 0l2.6-2.6a3 3 0 0 0-4.2-4.2l-.9.9M11.5 8.5a3 3 0 0 0-4.2 0l-2.6 2.6a3 3 0 0 0 4.2 4.2l.9-.9"),
  copy: iconPath("M7 7h9v9H7zM13 7V4H4v9h3"),
  check: iconPath("M4 10.5 8 14.5 16 5.5"),
  warn: iconPath("M10 3 2.5 16.5h15zM10 8v4M10 14.2v.3"),
  globe: '<circle cx="10" cy="10" r="7"/>' + iconPath("M3 10h14M10 3c-2.4 2.6-2.4 11.4 0 14M10 3c2.4 2.6 2.4 11.4 0 14"),
};

// Icons are parsed once and cloned: long lists draw many of them on every refresh.
const parsedIcons = new Map();
function parsedIcon(key, markup) {
  if (!parsedIcons.has(key)) {
    const t = document.createElement("template");
    t.innerHTML = markup;
    parsedIcons.set(key, t.content);
  }
  return parsedIcons.get(key).cloneNode(true);
}

function icon(name) {
  const span = h("span", { class: "icon", "aria-hidden": "true" });
  span.style.display = "inline-flex";
  if (own(ICON, name)) {
    span.append(parsedIcon("icon:" + name,
      '<svg viewBox="0 0 20 20" width="20" height="20" fill="none" stroke="currentColor" ' +
      'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">' + ICON[name] + "</svg>"));
  }
  return span;
}

function svgIcon(name) {
  const span = h("span", { "aria-hidden": "true" });
  span.style.display = "contents";
  if (own(window.SVG, name) && typeof window.SVG[name] === "string") {
    span.append(parsedIcon("svg:" + name, window.SVG[name].trim()));
  }
  return span;
}

// The agent's tile: its icon in white on its tint; an unknown id gets the accent tint and the
// first letter of its id.
function logoTile(id, size) {
  const agent = agentOf(id);
  const tile = h("span", { class: "tile" + (size ? " " + size : "") });
  tile.style.background = agent ? agent.tint : "#5866FE";
  if (agent) tile.append(svgIcon(agent.id));
  else tile.textContent = str(id).slice(0, 1).toUpperCase();
  return tile;
}

function markTile(size) {
  return h("span", { class: "tile mark" + (size ? " " + size : "") }, svgIcon("mark"));
}

function iconTile(name, size) {
  return h("span", { class: "tile plain" + (size ? " " + size : "") }, icon(name));
}

function applyBackdrop() {
  const on = obj(window.ENV).backdrop === true;
  document.documentElement.classList.toggle("backdrop", on);
  document.body.classList.toggle("backdrop", on);
}

// Replays the entrance animation on `el`.
function enter(el) {
  el.classList.remove("enter");
  void el.offsetWidth;
  el.classList.add("enter");
}
