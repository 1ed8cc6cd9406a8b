// The test web app: says hello to its own server once loaded, then runs the snippets the test
// queues for it (async function bodies) and posts each outcome back. Rejections of the page
// bridge are plain strings; they come back as {ok: false, error: <text>, errorType: "string"}.
"use strict";

(function () {
  const pageId = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const statusLine = document.getElementById("status");
  // Functions a job leaves to run once its outcome has been posted (a navigation, say).
  window.e2eAfterReport = [];

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function post(path, body) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      cache: "no-store",
    });
  }

  function describeError(error) {
    if (typeof error === "string") return { error, errorType: "string" };
    if (error instanceof Error) return { error: error.name + ": " + error.message, errorType: "Error" };
    return { error: String(error), errorType: typeof error };
  }

  async function runJob(job) {
    try {
      const value = await new AsyncFunction(job.code)();
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return Object.assign({ ok: false }, describeError(error));
    }
  }

  async function loop() {
    for (;;) {
      let response;
      try {
        response = await fetch("/agent/next?page=" + encodeURIComponent(pageId), { cache: "no-store" });
      } catch (_) {
        await sleep(250);  // the server is down for a while
        continue;
      }
      if (response.status !== 200) {
        if (response.status !== 204) await sleep(250);
        continue;
      }
      const job = await response.json();
      const outcome = await runJob(job);
      outcome.page = pageId;
      outcome.job = job.id;
      try {
        await post("/agent/result", outcome);
      } catch (_) {
        // The outcome could not be reported; the test times out on it.
      }
      for (const after of window.e2eAfterReport.splice(0)) after();
    }
  }

  async function start() {
    const hello = {
      page: pageId,
      location: location.href,
      bridge: typeof window.__VEMRA__,
      webkit: typeof window.webkit,
      loadedAt: Date.now(),
      perfNow: performance.now(),
      timeOrigin: performance.timeOrigin,
      // For the start-up benchmark's trace: the page's own navigation and paint times, in ms
      // after timeOrigin.
      navigation: (performance.getEntriesByType("navigation")[0] || { toJSON: () => null }).toJSON(),
      paint: performance.getEntriesByType("paint").map((entry) => [entry.name, entry.startTime]),
      historyLength: history.length,
      onLine: navigator.onLine,
      userAgent: navigator.userAgent,
      top: window.top === window,
    };
    for (let tries = 0; tries < 40; tries++) {
      try {
        await post("/agent/hello", hello);
        break;
      } catch (_) {
        await sleep(250);
      }
    }
    statusLine.textContent = "ready";
    loop();
  }

  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
