// Builds the pages into fixed file names.
//   node build.mjs pages <out-dir>      the main and indicator pages
//   node build.mjs bridge <out-file>    the bridge script the framework installs
import { build } from "esbuild";
import { copyFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [mode, out] = process.argv.slice(2);
const common = { bundle: true, format: "iife", target: "safari16", minify: true, legalComments: "none", logLevel: "warning" };

if (mode === "bridge") {
  await build({ ...common, entryPoints: [join(here, "src/bridge/bridge.ts")], outfile: out });
} else if (mode === "pages") {
  await build({
    ...common,
    entryPoints: {
      "build/renderer": join(here, "src/main/renderer.ts"),
      "build/recording-indicator-canvas": join(here, "src/indicator/indicator.ts"),
    },
    outdir: out,
  });
  for (const file of ["index.html", "recording-indicator-canvas.html", "modern-styles.css", "tokens.css"]) {
    await mkdir(dirname(join(out, file)), { recursive: true });
    await copyFile(join(here, "public", file), join(out, file));
  }
} else {
  console.error("usage: node build.mjs pages <out-dir> | bridge <out-file>");
  process.exit(2);
}
