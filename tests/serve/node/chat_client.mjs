// The official `openai` client library against `tessil serve` and the
// replaying test backend, in both backend dialects: a streamed chat with
// tools, accumulated by the library's own stream helper, then the answer to
// the tool result with a citation, streamed and whole, and a backend failure
// as the library's error.
//   node chat_client.mjs TESSIL REPLAY_BACKEND DATA_DIR
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import OpenAI from "openai";

const [tessil, replayBackend, dataDir] = process.argv.slice(2);
const children = [];

// Starts a program and resolves with the first line of `stream` matching re.
function start(cmd, args, env, which, re) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child[which] });
    lines.on("line", (line) => {
      const m = line.match(re);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`${cmd} exited with ${code}`)));
  });
}

const tools = [{
  type: "function",
  function: {
    name: "weather_forecast", description: "Forecast for a city and a day.",
    parameters: { type: "object", properties: { city: { type: "string" }, days: { type: "integer" } },
                  required: ["city"] },
  },
}];
const documents = [{ id: "lyon-guide", text: "Lyon has a semi-continental climate." }];

// Reasoning and citations ride in fields the stream helper copies rather
// than appends; they are gathered from the chunk events.
function collect(runner) {
  const got = { reasoning: "", citations: [] };
  runner.on("chunk", (chunk) => {
    const delta = chunk.choices[0]?.delta ?? {};
    if (delta.reasoning_content) got.reasoning += delta.reasoning_content;
    if (delta.citations) got.citations.push(...delta.citations);
  });
  return got;
}

async function check(kind, backendUrl) {
  const key = "sk-node-" + kind;
  const port = await start(tessil, ["serve", "--backend", backendUrl, "--backend-kind", kind,
                                    "--listen", "127.0.0.1:0", "--quiet"],
                           { TESSIL_API_KEY: key }, "stderr", /listening on http:\/\/[\d.]+:(\d+)/);
  const client = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: key, maxRetries: 0 });
  const user = { role: "user", content: "What will the weather be in Lyon tomorrow? replay:tool_call delay-us:500" };

  // Turn 1: reasoning, then a tool call.
  const runner = client.chat.completions.stream({ model: "qrn5", messages: [user], tools, documents });
  const extra = collect(runner);
  const first = await runner.finalChatCompletion();
  const call = first.choices[0].message.tool_calls[0];
  assert.equal(first.choices[0].finish_reason, "tool_calls", kind);
  assert.equal(call.type, "function");
  assert.equal(call.function.name, "weather_forecast");
  assert.deepEqual(JSON.parse(call.function.arguments), { city: "Lyon", days: 1 });
  assert.match(call.id, /^call_/);
  assert.equal(extra.reasoning, "The user wants tomorrow's forecast for Lyon. I will call the forecast tool.");

  // Turn 2: the tool result goes back; the answer cites the guide.
  const history = [
    { ...user, content: "What will the weather be in Lyon tomorrow? replay:cited_answer" },
    { role: "assistant", content: null, tool_calls: [call] },
    { role: "tool", tool_call_id: call.id, content: JSON.stringify({ forecast: "sunny" }) },
  ];
  const answerRunner = client.chat.completions.stream({ model: "qrn5", messages: history, tools, documents });
  const answerExtra = collect(answerRunner);
  const answer = await answerRunner.finalChatCompletion();
  const text = "Tomorrow looks sunny in Lyon. In general, Lyon has a semi-continental climate.";
  assert.equal(answer.choices[0].message.content, text);
  assert.equal(answer.choices[0].finish_reason, "stop");
  assert.equal(answerExtra.citations.length, 1);
  assert.equal(answerExtra.citations[0].text, "Lyon has a semi-continental climate");
  assert.deepEqual(answerExtra.citations[0].sources[0].document_ids, ["lyon-guide"]);

  const whole = await client.chat.completions.create({ model: "qrn5", messages: history, tools, documents });
  assert.equal(whole.choices[0].message.content, text);
  assert.equal(whole.choices[0].message.citations[0].text, "Lyon has a semi-continental climate");

  // A failing backend is the library's APIError with the gateway's status.
  await assert.rejects(
    client.chat.completions.create({ model: "qrn5", stream: true,
                                     messages: [{ role: "user", content: "status:500" }] }),
    (e) => e instanceof OpenAI.APIError && e.status === 502 && /HTTP 500/.test(e.message));
  // ... and a wrong key its AuthenticationError.
  const stranger = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: "sk-wrong", maxRetries: 0 });
  await assert.rejects(stranger.models.list(), (e) => e instanceof OpenAI.AuthenticationError);
  const models = await client.models.list();
  assert.equal(models.data[0].id, "qrn5");
  console.log(`${kind}: ok`);
}

try {
  const port = await start(replayBackend, [dataDir], {}, "stdout", /^port (\d+)/);
  await check("completion", `http://127.0.0.1:${port}`);
  await check("v1-completions", `http://127.0.0.1:${port}/v1/completions`);
} finally {
  for (const c of children) c.kill("SIGTERM");
}
