// Type-checks the pages with one fault at a time and fails unless the checker
// rejects each faulty text at the fault itself.
//   node type_check_catches.mjs <ui-dir>
// The pages' own tsconfig.json and TypeScript are used, in one process: the
// sources are parsed once, and each fault is a new program that differs from
// the pages in its one file, checked in that file. That is what tsc would say of
// the file, without parsing and checking the whole tree again for every fault.
import { createRequire } from "node:module";
import { join } from "node:path";

const ui = process.argv[2];
const ts = createRequire(join(ui, "package.json"))("typescript");
const faults = [
  { what: "a misspelt command", file: "src/main/controller.ts", from: 'callCommand("renderer_ready")', to: 'callCommand("renderer_redy")' },
  { what: "a wrong argument type", file: "src/main/controller.ts", from: 'callCommand("renderer_ready")', to: 'callCommand("bridge_echo", { text: 1 })' },
  { what: "a misspelt event", file: "src/indicator/indicator.ts", from: '"visual-state"', to: '"visual-stat"' },
  { what: "a reply used as the wrong type", file: "src/main/controller.ts", from: 'await callCommand("get_app_version");', to: '(await callCommand("get_app_version")).toFixed(1);' },
];

const config = ts.getParsedCommandLineOfConfigFile(join(ui, "tsconfig.json"), {}, {
  ...ts.sys,
  onUnRecoverableConfigFileDiagnostic: (d) => { throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n")); },
});
if (config.errors.length) throw new Error(ts.formatDiagnostics(config.errors, ts.createCompilerHost({})));

// Every file is parsed once; the faulty one is given its own text.
const host = ts.createCompilerHost(config.options);
const read = host.getSourceFile.bind(host);
const parsed = new Map();
let faulty = null;
host.getSourceFile = (name, language, onError) => {
  if (faulty && name === faulty.name) return ts.createSourceFile(name, faulty.text, language);
  if (!parsed.has(name)) parsed.set(name, read(name, language, onError));
  return parsed.get(name);
};
const program = (oldProgram) => ts.createProgram({ rootNames: config.fileNames, options: config.options, host, oldProgram });
if (!config.fileNames.length) throw new Error("tsconfig.json names no sources");
const pages = program(undefined);

let failed = 0;
for (const fault of faults) {
  const name = join(ui, fault.file);
  if (!config.fileNames.includes(name)) throw new Error(`${fault.file} is not one of the checked sources`);
  const text = ts.sys.readFile(name);
  const at = text.indexOf(fault.from);
  if (at < 0) throw new Error(`${fault.file} no longer holds ${fault.from}`);
  faulty = { name, text: text.slice(0, at) + fault.to + text.slice(at + fault.from.length) };
  const check = program(pages);
  const source = check.getSourceFile(name);
  const found = [...check.getSyntacticDiagnostics(source), ...check.getSemanticDiagnostics(source)];
  // The fault is caught only by a diagnostic within its own text.
  const caught = found.filter((d) => d.start >= at && d.start < at + fault.to.length);
  const report = ts.formatDiagnostics(found, host);
  if (caught.length === 0) {
    console.error(`not caught: ${fault.what} in ${fault.file} (${found.length} diagnostics elsewhere)\n${report}`);
    failed++;
  } else {
    console.log(`caught: ${fault.what}: ${ts.formatDiagnostics(caught.slice(0, 1), host).trim()}`);
  }
}
faulty = null;
process.exit(failed ? 1 : 0);
