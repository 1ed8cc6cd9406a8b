// The loader page: asks the native side whether the web app can be reached and hands the window
// over to the web origin once it can; until then it shows the offline or trouble screen and tries
// again every 15 seconds, when the network comes back, and when the user presses "Retry".
// Opened with "?screen=trouble" (the window stopped reloading a page whose web process kept
// ending) it starts on the trouble screen and waits for "Retry": probing on its own would only
// hand the window back to that page.
//
// A classic script (the page's security policy admits no inline script and it needs no imports).
// The page runs startLoader(window); node tests load this file as a module and pass a fake window.
"use strict";

(function () {
  const RETRY_DELAY_MS = 15000;
  const PROBE_COMMAND = "probe_web_app";

  // The screen for a probe answer: "ok", "offline" or "trouble". The probe cannot tell a missing
  // network from an unreachable web origin, so "offline" while the system reports a connection
  // blames the web origin. An answer of any other shape cannot be acted on and counts as trouble.
  function screenFor(answer, online) {
    const status = answer !== null && typeof answer === "object" ? answer.status : undefined;
    if (status === "ok") {
      return typeof answer.origin === "string" && answer.origin !== "" ? "ok" : "trouble";
    }
    if (status === "offline") return online ? "trouble" : "offline";
    return "trouble";
  }

  function opensOnTrouble(location) {
    const search = location && typeof location.search === "string" ? location.search : "";
    return new URLSearchParams(search).get("screen") === "trouble";
  }

  function startLoader(win) {
    const doc = win.document;
    const loader = doc.getElementById("loader");
    const retryButton = doc.getElementById("retry");
    let retryTimer = null;
    let handedOver = false;
    let waitingForRetry = opensOnTrouble(win.location);

    function setState(state) {
      loader.setAttribute("data-state", state);
    }

    function cancelRetry() {
      if (retryTimer !== null) {
        win.clearTimeout(retryTimer);
        retryTimer = null;
      }
    }

    // Only one retry is ever pending: when two probes overlap, the one that ends last re-arms
    // rather than leaving the earlier timer running unowned.
    function armRetry() {
      cancelRetry();
      retryTimer = win.setTimeout(attempt, RETRY_DELAY_MS);
    }

    // A missing bridge or a synchronous throw fails the call like a rejection does.
    function probe() {
      try {
        return Promise.resolve(win.__VEMRA__.invoke(PROBE_COMMAND));
      } catch (error) {
        return Promise.reject(error);
      }
    }

    function finish(answer) {
      if (handedOver) return;
      const online = Boolean(win.navigator && win.navigator.onLine);
      const screen = screenFor(answer, online);
      if (screen === "ok") {
        handedOver = true;
        cancelRetry();
        // Replacing the document leaves no history entry that leads back to the loader.
        win.location.replace(answer.origin);
        return;
      }
      setState(screen);
      armRetry();
    }

    function fail() {
      if (handedOver) return;
      // The page shows no error detail, so the reason is dropped.
      setState("trouble");
      armRetry();
    }

    function attempt() {
      if (handedOver) return;
      cancelRetry();
      setState("loading");
      probe()
        .then(finish, fail)
        .catch(() => {
          // finish() itself failed (location.replace refused the origin): keep trying.
          handedOver = false;
          fail();
        });
    }

    retryButton.addEventListener("click", () => {
      waitingForRetry = false;
      attempt();
    });
    win.addEventListener("online", () => {
      if (!waitingForRetry) attempt();
    });
    if (waitingForRetry) setState("trouble");
    else attempt();
  }

  if (typeof module !== "undefined" && module.exports) {
    module.exports = { startLoader };
  }
  if (typeof window !== "undefined" && typeof document !== "undefined") {
    startLoader(window);
  }
})();
