// Stand-in for the browser where Chromium cannot be installed: Node's own WebSocket client
// (node --experimental-websocket) sends the page's requests to the host and prints the results in
// the page's format on standard output.
//   node --experimental-websocket node_client.js PORT
const port = process.argv[2];
const requests = [
  { method: "ping" },
  { method: "echo", data: "你好，KOVA 插件：证书与密钥" },
  { method: "noSuchMethod" },
];
const results = { run: "node", target: `ws://127.0.0.1:${port}/`, answers: [], error: null };
const finish = (error) => {
  results.error = error;
  process.stdout.write(JSON.stringify(results) + "\n");
  process.exit(error ? 1 : 0);
};
setTimeout(() => finish("no answers within 30 s"), 30000);
const socket = new WebSocket(results.target);
let next = 0;
const sendNext = () => {
  if (next === requests.length) {
    socket.close(1000);
    finish(null);
  } else {
    socket.send(JSON.stringify(requests[next]));
  }
};
socket.onopen = sendNext;
socket.onmessage = (event) => {
  results.answers.push({ request: requests[next], answer: String(event.data) });
  next += 1;
  sendNext();
};
socket.onerror = () => finish("WebSocket error");
