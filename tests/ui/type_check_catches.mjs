// Runs the pages' type check on copies of the sources with one fault each and
// fails unless tsc rejects every copy at the faulty file.
//   node type_check_catches.mjs <ui-dir>
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ui = process.argv[2];
const faults = [
  { what: "a misspelt command", file: "src/main/controller.ts", from: 'callCommand("renderer_ready")', to: 'callCommand("renderer_redy")' },
  { what: "a wrong argument type", file: "src/main/controller.ts", from: 'callCommand("renderer_ready")', to: 'callCommand("bridge_echo", { text: 1 })' },
  { what: "a misspelt event", file: "src/indicator/indicator.ts", from: '"visual-state"', to: '"visual-stat"' },
  { what: "a reply used as the wrong type", file: "src/main/controller.ts", from: 'await callCommand("get_app_version");', to: '(await callCommand("get_app_version")).toFixed(1);' },
];

let failed = 0;
for (const fault of faults) {
  const copy = mkdtempSync(join(tmpdir(), "ov-typecheck-"));
  try {
    cpSync(join(ui, "src"), join(copy, "src"), { recursive: true });
    cpSync(join(ui, "tools"), join(copy, "tools"), { recursive: true });
    cpSync(join(ui, "tsconfig.json"), join(copy, "tsconfig.json"));
    symlinkSync(join(ui, "node_modules"), join(copy, "node_modules"));
    const text = readFileSync(join(copy, fault.file), "utf8");
    if (!text.includes(fault.from)) throw new Error(`${fault.file} no longer holds ${fault.from}`);
    writeFileSync(join(copy, fault.file), text.replace(fault.from, fault.to));
    const run = spawnSync(process.execPath, [join(ui, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", join(copy, "tsconfig.json")], { encoding: "utf8" });
    if (run.status === 0 || !run.stdout.includes(fault.file)) {
      console.error(`not caught: ${fault.what} in ${fault.file} (tsc exit ${run.status})\n${run.stdout}`);
      failed++;
    } else {
      console.log(`caught: ${fault.what}: ${run.stdout.trim().split("\n")[0]}`);
    }
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
}
process.exit(failed ? 1 : 0);
