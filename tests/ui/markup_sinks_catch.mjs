// The markup check on small source trees: a page module that writes markup
// fails it; the icon module may.
//   node markup_sinks_catch.mjs <ui-dir>
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

const ui = process.argv[2];
const cases = [
  { what: "innerHTML in a page module", file: "main/page.ts", text: "el.innerHTML = name;", fails: true },
  { what: "insertAdjacentHTML in a page module", file: "main/page.ts", text: 'el.insertAdjacentHTML("beforeend", name);', fails: true },
  { what: "innerHTML in the icon module", file: "icons/icons.ts", text: "target.innerHTML = markup;", fails: false },
  { what: "innerHTML in a page-logic test", file: "main/page.test.ts", text: "el.innerHTML = name;", fails: false },
  { what: "textContent only", file: "main/page.ts", text: "el.textContent = name;", fails: false },
];

let failed = 0;
for (const c of cases) {
  const src = mkdtempSync(join(tmpdir(), "ov-markup-"));
  try {
    mkdirSync(dirname(join(src, c.file)), { recursive: true });
    writeFileSync(join(src, c.file), `export {};\n${c.text}\n`);
    const run = spawnSync(process.execPath, [join(ui, "tools/check-markup-sinks.mjs"), src], { encoding: "utf8" });
    if ((run.status !== 0) !== c.fails || (c.fails && !run.stderr.includes(`${c.file}:2:`))) {
      console.error(`wrong verdict for ${c.what}: exit ${run.status}\n${run.stdout}${run.stderr}`);
      failed++;
    }
  } finally {
    rmSync(src, { recursive: true, force: true });
  }
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
