// Writes the token sheet: the themed tokens three times in their sublayers
// (dark scope, light, dark by preference), then the derived and fixed tokens.
import { derived, fixed, lowDensity, lowDensityQuery, narrow, narrowQuery, themed } from "../src/styles/tokens.mjs";

const block = (selector, tokens, indent = "  ") =>
  `${indent}${selector} {\n${Object.entries(tokens)
    .map(([name, value]) => `${indent}  ${name}: ${value};`)
    .join("\n")}\n${indent}}`;

const side = (index) => Object.fromEntries(Object.entries(themed).map(([name, pair]) => [name, pair[index]]));

export function tokenSheet() {
  const dark = side(0);
  const light = side(1);
  return [
    "@layer base.dark-scope, base.light, base.dark-system;",
    `@layer base.dark-scope {\n${block(":root, .theme-dark", dark)}\n}`,
    `@layer base.light {\n${block(":root, .theme-light", light)}\n}`,
    `@layer base.dark-system {\n  @media (prefers-color-scheme:dark) {\n${block(":root, .theme-dark", dark, "    ")}\n  }\n}`,
    `@layer base {\n${block(":root, .theme-light, .theme-dark", derived)}\n${block(":root", fixed)}\n` +
      `  @media ${lowDensityQuery} {\n${block(":root", lowDensity, "    ")}\n  }\n` +
      `  @media ${narrowQuery} {\n${block(":root", narrow, "    ")}\n  }\n}`,
    "",
  ].join("\n");
}
