// Validates every chat-completion chunk stream the C++ and Python tests
// wrote (JSON Lines, one stream per line: an array of chunks) with the
// official `openai` client library: its ChatCompletionStream helper
// accumulates the chunks into a completion and refuses a stream a client
// could not use (no role, no finish_reason, a tool call without id, type,
// name or arguments). The envelope is checked against the library's chunk
// type, field by field, and the helper's message against our own fold.
//
//   node check_chunks.mjs CHUNK_DIR
import fs from 'node:fs';
import path from 'node:path';
import { ChatCompletionStream } from 'openai/lib/ChatCompletionStream';

const dir = process.argv[2];
const failures = [];
const fail = (where, message) => failures.push(`${where}: ${message}`);

const FINISH = new Set(['stop', 'length', 'tool_calls', 'content_filter', 'function_call', null]);

// ChatCompletionChunk as declared by the library's types.
function checkEnvelope(chunk, where) {
  if (typeof chunk.id !== 'string' || chunk.id === '') fail(where, 'id is not a non-empty string');
  if (chunk.object !== 'chat.completion.chunk') fail(where, `object is ${chunk.object}`);
  if (!Number.isInteger(chunk.created)) fail(where, 'created is not an integer');
  if (typeof chunk.model !== 'string') fail(where, 'model is not a string');
  if (!Array.isArray(chunk.choices) || chunk.choices.length !== 1) return fail(where, 'choices is not one choice');
  const choice = chunk.choices[0];
  if (choice.index !== 0) fail(where, 'choice index is not 0');
  if (!FINISH.has(choice.finish_reason)) fail(where, `finish_reason ${choice.finish_reason}`);
  if (choice.logprobs !== null) fail(where, 'logprobs is not null');
  const d = choice.delta;
  if (typeof d !== 'object' || d === null) return fail(where, 'delta is not an object');
  if ('role' in d && d.role !== 'assistant') fail(where, `role ${d.role}`);
  for (const key of ['content', 'reasoning_content'])
    if (key in d && typeof d[key] !== 'string') fail(where, `${key} is not a string`);
  for (const t of d.tool_calls ?? []) {
    if (!Number.isInteger(t.index) || t.index < 0) fail(where, 'tool call index');
    if ('id' in t && typeof t.id !== 'string') fail(where, 'tool call id');
    if ('type' in t && t.type !== 'function') fail(where, 'tool call type');
    if (typeof t.function?.arguments !== 'string') fail(where, 'tool call arguments');
    if ('name' in t.function && typeof t.function.name !== 'string') fail(where, 'tool call name');
  }
  if ('usage' in chunk) {
    const u = chunk.usage;
    if (u.total_tokens !== u.prompt_tokens + u.completion_tokens) fail(where, 'usage totals');
  }
}

// Our own fold, to compare with the library's accumulation.
function fold(chunks) {
  let content = null;
  const calls = [];
  for (const c of chunks) {
    const d = c.choices[0].delta;
    if (d.content !== undefined) content = (content ?? '') + d.content;
    for (const t of d.tool_calls ?? []) {
      calls[t.index] ??= { id: undefined, name: '', arguments: '' };
      if (t.id) calls[t.index].id = t.id;
      if (t.function.name) calls[t.index].name = t.function.name;
      calls[t.index].arguments += t.function.arguments;
    }
  }
  return { content, calls };
}

async function checkStream(chunks, where) {
  chunks.forEach((c, i) => checkEnvelope(c, `${where} chunk ${i}`));
  const text = chunks.map((c) => JSON.stringify(c) + '\n').join('');
  const readable = new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(text));
      controller.close();
    },
  });
  let completion;
  try {
    completion = await ChatCompletionStream.fromReadableStream(readable).finalChatCompletion();
  } catch (e) {
    return fail(where, `the client library refused the stream: ${e.message}`);
  }
  const message = completion.choices[0].message;
  const ours = fold(chunks);
  if (message.role !== 'assistant') fail(where, 'accumulated role');
  if ((message.content ?? null) !== ours.content) fail(where, 'accumulated content differs');
  const theirs = message.tool_calls ?? [];
  if (theirs.length !== ours.calls.length) return fail(where, 'accumulated tool call count differs');
  theirs.forEach((t, i) => {
    if (t.id !== ours.calls[i].id || !t.id.startsWith('call_')) fail(where, `tool call ${i} id`);
    if (t.function.name !== ours.calls[i].name || t.function.name === '') fail(where, `tool call ${i} name`);
    if (t.function.arguments !== ours.calls[i].arguments) fail(where, `tool call ${i} arguments`);
    try {
      JSON.parse(t.function.arguments);
    } catch {
      fail(where, `tool call ${i} arguments are not JSON`);
    }
  });
  const reason = chunks.at(-1).choices[0].finish_reason;
  if (completion.choices[0].finish_reason !== reason) fail(where, 'finish_reason');
  if (theirs.length > 0 && reason !== 'tool_calls' && reason !== 'length') fail(where, 'calls without tool_calls');
}

const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.jsonl')).sort() : [];
if (!files.includes('cpp_chunks.jsonl')) fail(dir, 'no chunks from the C++ tests (run the chat test first)');
let streams = 0;
for (const file of files) {
  const lines = fs.readFileSync(path.join(dir, file), 'utf8').split('\n').filter(Boolean);
  if (lines.length === 0) fail(file, 'no streams');
  for (const [i, line] of lines.entries()) {
    await checkStream(JSON.parse(line), `${file}:${i + 1}`);
    streams++;
  }
}
if (failures.length) {
  console.error(failures.slice(0, 50).join('\n'));
  console.error(`${failures.length} failure(s)`);
  process.exit(1);
}
console.log(`${streams} chunk streams from ${files.join(', ')} accepted by the openai client library`);
