// The Quick Ask bar: Enter sends the question to the native side, which hides the bar and hands
// the question to the main window; Escape hides the bar; the window follows the text's height.
//
// The page runs startQuickAsk(window); node tests import this module and pass a fake window.
import { LINE_HEIGHT, clampText, heightFor, isBlank, keyAction } from "./quick-ask-logic.js";

// The field scrolls beyond four lines' worth (its padding included).
const MAX_FIELD_HEIGHT = 96;

export function startQuickAsk(win) {
  const doc = win.document;
  const form = doc.getElementById("bar");
  const field = doc.getElementById("prompt");
  const send = doc.getElementById("send");

  // A missing bridge or a synchronous throw fails the call like a rejection does.
  function invoke(command, args) {
    try {
      return Promise.resolve(win.__VEMRA__.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Resize and hide change nothing on the page, so their failures need no handling.
  function invokeIgnoringFailure(command, args) {
    invoke(command, args).catch(() => {});
  }

  function fit() {
    // With an automatic height the scroll height covers the whole content, however tall the field
    // was before; that is what lets the bar shrink again.
    field.style.height = "auto";
    const scrollHeight = field.scrollHeight;
    // The 2 px padding above and below adds 1/6 of a line, which the rounding drops.
    const lines = Math.max(1, Math.round(scrollHeight / LINE_HEIGHT));
    field.style.height = `${Math.min(scrollHeight, MAX_FIELD_HEIGHT)}px`;
    invokeIgnoringFailure("quick_ask_resize", { height: heightFor(lines) });
  }

  function update() {
    const clamped = clampText(field.value);
    // Writing the value moves the caret to the end, so only a cut writes it back.
    if (clamped !== field.value) field.value = clamped;
    send.disabled = isBlank(field.value);
    fit();
  }

  function submit() {
    const text = field.value;
    if (isBlank(text)) return;
    // The native side trims; the page sends the text as typed.
    invoke("quick_ask_submit", { text }).then(
      () => {
        field.value = "";
        update();
      },
      () => {
        // Refused (blank or too long): the text stays so that nothing typed is lost.
      },
    );
  }

  field.addEventListener("input", update);

  field.addEventListener("keydown", (event) => {
    const action = keyAction({
      key: event.key,
      shiftKey: event.shiftKey,
      text: field.value,
      isComposing: event.isComposing,
      keyCode: event.keyCode,
    });
    if (action === "submit") {
      event.preventDefault();
      submit();
    } else if (action === "hide") {
      event.preventDefault();
      invokeIgnoringFailure("quick_ask_hide");
    }
    // "newline" and "none" leave the key to the field (a line break, or the input method).
  });

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });

  // Shown by the shortcut or the status-bar menu: text kept from before is selected, so typing
  // replaces it.
  win.addEventListener("focus", () => {
    field.focus();
    field.select();
    // The first fit ran while the hidden window had no layout yet; measure again now it shows.
    fit();
  });

  update();
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  startQuickAsk(window);
}
