// Fails when a page module writes markup outside the modules allowed to: text
// from outside must reach the pages through textContent only.
//   node tools/check-markup-sinks.mjs [src-dir]
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

// The icon module and its generated registry write constant shapes; constant
// markup of other modules would be listed here too.
export const ALLOWED = ["icons/icons.ts", "icons/registry.ts"];
const SINK = /\b(innerHTML|outerHTML|insertAdjacentHTML)\b/;

const here = dirname(fileURLToPath(import.meta.url));
const root = process.argv[2] ?? join(here, "..", "src");

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(ts|mjs|js)$/.test(entry.name) && !/\.test\.(ts|mjs)$/.test(entry.name)) yield path;
  }
}

const found = [];
for (const file of sources(root)) {
  const name = relative(root, file).split("\\").join("/");
  if (ALLOWED.includes(name)) continue;
  readFileSync(file, "utf8")
    .split("\n")
    .forEach((line, index) => {
      if (SINK.test(line)) found.push(`${name}:${index + 1}: ${line.trim()}`);
    });
}
if (found.length > 0) {
  console.error(`Markup written outside ${ALLOWED.join(", ")}; use textContent or el():\n${found.join("\n")}`);
  process.exit(1);
}
console.log(`no markup sinks outside ${ALLOWED.join(", ")}`);
