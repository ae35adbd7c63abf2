export { animateHeight } from "./animate-height";
export { cubicBezierAt, timeToReach } from "./bezier";
export { prefersReducedMotion } from "./reduced-motion";
export { rollNumber } from "./roll-number";
export { planRoll, rollText } from "./roll-text";
export { markScrollEdges } from "./scroll-edges";
export { setBlockText, swapBlock } from "./swap-block";
