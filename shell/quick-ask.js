// Quick Ask page script (placeholder until the Quick Ask page is written).
import "./quick-ask-logic.js";
