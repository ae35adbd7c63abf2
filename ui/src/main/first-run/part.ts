// What the first-run stage loads when it first opens: the flow and its painting.
export { FirstRunFlow, filmFormat } from "./flow";
export { findFirstRunElements } from "./paint";
