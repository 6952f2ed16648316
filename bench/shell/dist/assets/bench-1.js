// Bridge benchmark page: one bridge call, then asks the bench server what to do next.
const c = window.__CORVALA__;
const server = "http://127.0.0.1:47817";

async function measure(options) {
  // The page's clock is coarse: time groups of 20 sequential calls, per call.
  const rounds = [];
  for (let i = 0; i < options.rounds / 20; i++) {
    const t = performance.now();
    for (let j = 0; j < 20; j++) await c.invoke("default_settings");
    rounds.push((performance.now() - t) / 20);
  }
  let count = 0;
  let ordered = true;
  let last = -1;
  const ch = c.channel((m) => {
    if (m.type === "inProgress") {
      if (m.completed !== null && m.completed <= last) ordered = false;
      if (m.completed !== null) last = m.completed;
    }
    count++;
  });
  const t0 = performance.now();
  await c.invoke("pull_model", { model: "bench", onPull: ch });
  const seconds = (performance.now() - t0) / 1000;
  return { rounds, messages: count, seconds, ordered };
}

(async () => {
  await c.invoke("default_settings");
  const reply = await (await fetch(server + "/first-call")).json();
  if (reply.mode === "exit") {
    await c.invoke("plugin:process|exit", { code: 0 });
  } else if (reply.mode === "measure") {
    let result;
    try {
      result = await measure(reply);
    } catch (e) {
      result = { error: String(e) };
    }
    await fetch(server + "/results", { method: "POST", body: JSON.stringify(result) });
  }
})();
