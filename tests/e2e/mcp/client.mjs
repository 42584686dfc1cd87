// Drives `tandrel-halvorn __mcp-delegation` (or any stdio MCP server) with the MCP SDK's client,
// for the end-to-end tests and benchmarks. One JSON line per result on standard output.
//
//   node client.mjs PROGRAM ARGS... -- list
//   node client.mjs PROGRAM ARGS... -- call TOOL ARGUMENTS-JSON|@FILE
//   node client.mjs PROGRAM ARGS... -- pings N
//
// The server's environment is this process's TANDREL_HALVORN_DATA and TANDREL_WINDOW (the SDK's
// transport hands on only a few variables of its own).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { readFileSync } from "node:fs";

const argv = process.argv.slice(2);
const cut = argv.indexOf("--");
if (cut < 1) {
  console.error("usage: node client.mjs PROGRAM ARGS... -- list|call TOOL JSON|pings N");
  process.exit(2);
}
const [command, ...args] = argv.slice(0, cut);
const [verb, ...rest] = argv.slice(cut + 1);
const env = {};
for (const name of ["TANDREL_HALVORN_DATA", "TANDREL_WINDOW"]) {
  if (process.env[name] !== undefined) env[name] = process.env[name];
}

const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const transport = new StdioClientTransport({ command, args, env, stderr: "inherit" });
const client = new Client({ name: "halvorn-e2e", version: "1.0.0" });
// A held call waits for its grace and more; the SDK's default of 60 s would cut the tests short.
const long = { timeout: 600000 };

try {
  await client.connect(transport, long);
  say({ connected: true, server: client.getServerVersion(),
        instructions: client.getInstructions() ?? "" });
  await client.ping(long);
  say({ ping: true });
  if (verb === "list") {
    const { tools } = await client.listTools(undefined, long);
    say({ tools });
  } else if (verb === "call") {
    const started = Date.now();
    const text = rest[1]?.startsWith("@") ? readFileSync(rest[1].slice(1), "utf8") : rest[1];
    const result = await client.callTool({ name: rest[0], arguments: JSON.parse(text ?? "{}") },
                                         undefined, long);
    say({ result, ms: Date.now() - started });
  } else if (verb === "pings") {
    const n = Number(rest[0] ?? 1000);
    const started = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await client.ping(long);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    say({ pings: n, seconds, perSecond: n / seconds });
  } else {
    throw new Error(`unknown verb ${verb}`);
  }
  await client.close();
  say({ closed: true });
} catch (e) {
  say({ error: String(e?.message ?? e) });
  process.exitCode = 1;
  await client.close().catch(() => {});
}
