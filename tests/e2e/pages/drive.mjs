// Drives one tray page in Debian's headless Chromium for the page tests: JSON commands on stdin,
// one JSON reply per line on stdout. A test binding stands in for the tray's native bridge: the
// init script installs the twelve functions as read-only globals before any page script, so the
// page's own preview script cannot replace them. halvornRequest answers from the test's table
// first, else is forwarded to a real daemon's control.sock.
import http from "node:http";
import readline from "node:readline";
import { chromium } from "playwright-core";

const NAMES = ["halvornCopy", "halvornHide", "halvornInstallGit", "halvornOpenAgents",
  "halvornOpenTerminal", "halvornOpenURL", "halvornPaste", "halvornPing", "halvornQuit",
  "halvornRequest", "halvornSetStartAtLogin", "halvornStartAtLogin"];
const DOWN = { status: 0, error: "Tandrel Halvorn isn't running" };

const INIT = `(() => {
  for (const name of ${JSON.stringify(NAMES)}) {
    const call = async (...args) => {
      const r = await window.__testBridge(name, args);
      if (!r.ok) throw new Error(r.error);
      return r.value;
    };
    Object.defineProperty(window, name, { value: call, writable: false, configurable: false, enumerable: true });
  }
})();`;

let browser = null;
let context = null;
let page = null;
const bridge = { socket: null, table: {}, natives: {}, calls: [], errors: [] };
const started = Date.now();

function daemon(method, path, body) {
  return new Promise((resolve) => {
    const data = body === null || body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      socketPath: bridge.socket, method, path, timeout: 90000,
      headers: data ? { "Content-Type": "application/json", "Content-Length": data.length } : {},
    }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        let decoded = null;
        try {
          const text = Buffer.concat(chunks).toString();
          decoded = text ? JSON.parse(text) : null;
        } catch (_) {
          decoded = null;
        }
        resolve({ status: res.statusCode, body: decoded });
      });
      res.on("error", () => resolve(DOWN));
    });
    req.on("error", () => resolve(DOWN));
    req.on("timeout", () => req.destroy());
    if (data) req.write(data);
    req.end();
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One table entry: a reply, or {"replies": [...]} given out in turn (the last one repeating);
// "delay" (ms) holds the answer back.
function fromTable(key) {
  if (!Object.prototype.hasOwnProperty.call(bridge.table, key)) return undefined;
  const entry = bridge.table[key];
  if (entry && Array.isArray(entry.replies)) {
    const next = entry.replies.length > 1 ? entry.replies.shift() : entry.replies[0];
    return next;
  }
  return entry;
}

async function answer(name, args) {
  bridge.calls.push({ name, args, t: Date.now() - started });
  if (name === "halvornRequest") {
    const [method, path, body] = args;
    const entry = fromTable(method + " " + path);
    if (entry !== undefined) {
      if (entry.delay) await sleep(entry.delay);
      const reply = { ...entry };
      delete reply.delay;
      return { ok: true, value: reply };
    }
    return { ok: true, value: bridge.socket ? await daemon(method, path, body) : DOWN };
  }
  const native = bridge.natives[name];
  if (native && native.error !== undefined) return { ok: false, error: native.error };
  if (native && native.value !== undefined) return { ok: true, value: native.value };
  return { ok: true, value: { halvornPaste: "", halvornStartAtLogin: false }[name] ?? null };
}

async function open(cmd) {
  if (context) await context.close();
  context = await browser.newContext({
    colorScheme: cmd.colorScheme || "light",
    viewport: cmd.viewport || { width: 384, height: 600 },
  });
  page = await context.newPage();
  page.on("console", (m) => { if (m.type() === "error") bridge.errors.push("console: " + m.text()); });
  page.on("pageerror", (e) => bridge.errors.push("page: " + e.message));
  if (cmd.bridge !== false) {
    await page.exposeBinding("__testBridge", (_source, name, args) => answer(name, args));
    await page.addInitScript(INIT);
  }
  if (cmd.clock) {
    // A paused clock: time moves only when a test moves it, however slow the machine is.
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
  }
  await page.goto("file://" + cmd.file);
  return null;
}

const ops = {
  open,
  set: async (cmd) => {
    for (const k of ["socket", "table", "natives"]) if (k in cmd) bridge[k] = cmd[k];
    return null;
  },
  eval: async (cmd) => page.evaluate(cmd.js),
  wait: async (cmd) => {
    await page.waitForFunction(cmd.js, null, { timeout: cmd.timeout || 10000, polling: 50 });
    return null;
  },
  click: async (cmd) => {
    await page.locator(cmd.selector).first().click({ timeout: 5000, ...(cmd.options || {}) });
    return null;
  },
  hover: async (cmd) => { await page.locator(cmd.selector).first().hover(); return null; },
  fill: async (cmd) => { await page.locator(cmd.selector).first().fill(cmd.value); return null; },
  type: async (cmd) => { await page.locator(cmd.selector).first().pressSequentially(cmd.value); return null; },
  press: async (cmd) => { await page.keyboard.press(cmd.key); return null; },
  text: async (cmd) => page.locator(cmd.selector || "body").first().innerText({ timeout: 3000 }),
  count: async (cmd) => page.locator(cmd.selector).count(),
  calls: async () => bridge.calls,
  errors: async () => bridge.errors,
  reset: async () => { bridge.calls = []; return null; },
  run: async (cmd) => { await page.clock.runFor(cmd.ms); return null; },
  // Advances the fake clock `ms` at a time, `rounds` times, letting the bridge answer between.
  step: async (cmd) => {
    for (let i = 0; i < cmd.rounds; i++) {
      await page.clock.runFor(cmd.ms);
      await sleep(cmd.settle || 5);
    }
    return null;
  },
  sleep: async (cmd) => { await sleep(cmd.ms); return null; },
  screenshot: async (cmd) => { await page.screenshot({ path: cmd.path }); return null; },
};

async function main() {
  browser = await chromium.launch({ executablePath: "/usr/lib/chromium/chromium", args: ["--no-sandbox"] });
  const lines = readline.createInterface({ input: process.stdin });
  for await (const text of lines) {
    let reply;
    try {
      const cmd = JSON.parse(text);
      reply = { ok: true, value: (await ops[cmd.op](cmd)) ?? null };
    } catch (e) {
      reply = { ok: false, error: String(e && e.message ? e.message : e) };
    }
    process.stdout.write(JSON.stringify(reply) + "\n");
  }
  await browser.close();
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
