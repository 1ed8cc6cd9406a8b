// The Quick Ask bar's rules, kept apart from the page so they can be checked on their own: how long
// a question may be, what a key press does, and how tall the window is for a number of lines.

// The longest question the page keeps, in UTF-16 code units (what the text field counts). The native
// side allows 4000 characters, so anything the field keeps is within its limit.
export const MAX_CHARS = 4000;

// One line of the field, in logical pixels.
export const LINE_HEIGHT = 24;
const ONE_LINE_HEIGHT = 64;
const MAX_LINES = 4;

// Key code the webview reports for a key taken by an input method.
const IME_KEY_CODE = 229;

// Unicode White_Space, the same set the native side trims, so both agree on what is blank.
const BLANK = /^\p{White_Space}*$/u;

export function isBlank(text) {
  return BLANK.test(text);
}

// The first MAX_CHARS code units of text. A cut that would split a surrogate pair drops its first
// half too, so the field never ends in half a character.
export function clampText(text) {
  if (text.length <= MAX_CHARS) return text;
  const last = text.charCodeAt(MAX_CHARS - 1);
  const splitsPair = last >= 0xd800 && last <= 0xdbff;
  return text.slice(0, splitsPair ? MAX_CHARS - 1 : MAX_CHARS);
}

// "submit", "newline", "hide" or "none" for a key press in the field; text is the field's content
// before the key takes effect. An Enter or Escape that confirms or cancels an input-method
// candidate belongs to the input method, so composition comes first.
export function keyAction({ key, shiftKey, text, isComposing = false, keyCode }) {
  if (isComposing === true || keyCode === IME_KEY_CODE) return "none";
  if (key === "Escape") return "hide";
  if (key !== "Enter") return "none";
  if (shiftKey === true) return "newline";
  return isBlank(text) ? "none" : "submit";
}

// Window height in logical pixels for a number of visible text lines: 64 for one line, 24 more for
// each further line, up to four lines (136).
export function heightFor(lines) {
  const shown = Number.isNaN(lines) ? 1 : Math.min(Math.max(lines, 1), MAX_LINES);
  return ONE_LINE_HEIGHT + (shown - 1) * LINE_HEIGHT;
}
