// Runs inside an iframe of the test web app: reports what of the page bridge this frame can
// see and whether anything it can reach answers a call.
"use strict";

(async function () {
  const report = {
    location: location.href,
    name: window.name,
    top: window.top === window,
    bridge: typeof window.__VEMRA__,
    webkit: typeof window.webkit,
    handlerNames: [],
    posted: [],
    parentBridge: null,
  };

  // Any message handler visible in this frame's world: list it and try to post a call to it.
  try {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers) {
      for (const name of Object.getOwnPropertyNames(handlers)) report.handlerNames.push(name);
      for (const name of report.handlerNames) {
        try {
          const reply = await handlers[name].postMessage({ id: 1, call: JSON.stringify({ id: 1, cmd: "app_info", args: {} }) });
          report.posted.push({ name, reply: String(reply) });
        } catch (error) {
          report.posted.push({ name, error: String(error) });
        }
      }
    }
  } catch (error) {
    report.handlersError = String(error);
  }

  // The parent's bridge: reachable from a same-origin frame, a SecurityError from another origin.
  try {
    const parentBridge = window.parent.__VEMRA__;
    report.parentBridge = typeof parentBridge;
  } catch (error) {
    report.parentBridge = "threw " + (error && error.name);
  }

  await fetch("/agent/frame", {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(report),
    cache: "no-store",
  });
})();
