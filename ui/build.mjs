// Builds the pages into the fixed file names of assets.json.
//   node build.mjs pages <out-dir>      every file of the asset table, and nothing else
//                                       (with --parts, the main page's parts and their modules)
//   node build.mjs bridge <out-file>    the bridge script the framework installs
//   node build.mjs tests <out-dir>      the page-logic tests, bundled for node's test runner
//   node build.mjs probe <out-file>     the motion helpers as one script defining __orvaneMotion, for WebDriver tests
import { build } from "esbuild";
import { copyFile, mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { tokenSheet } from "./tools/token-sheet.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const src = (...parts) => join(here, "src", ...parts);
const [mode, out] = process.argv.slice(2);
const common = { bundle: true, format: "iife", target: "safari16", minify: true, legalComments: "none", logLevel: "warning" };

// The main sheet's layers after the token sheet and the font faces, in cascade
// order; each folder's fragments are wrapped in their layer, "unlayered" in none.
const SHEET_LAYERS = ["base", "utilities", "components", "unlayered"];

const fontFile = (pkg, file) => join(here, "node_modules", pkg, "files", file);
const inter = (file) => fontFile("@fontsource-variable/inter", file);
const serif = (file) => fontFile("@fontsource-variable/source-serif-4", file);
const card = (file) => fontFile("@fontsource/dm-sans", file);
const media = (file) => join(here, "media", file);

// Table files copied as they are, by their path in the table.
const COPIED = {
  "logo.svg": media("logo.svg"),
  "art/meadow-pixel-360.webp": media("art/meadow-pixel-360.webp"),
  "art/night-sea-pixel-300.webp": media("art/night-sea-pixel-300.webp"),
  "art/night-sea-cropped-pixel-300.webp": media("art/night-sea-cropped-pixel-300.webp"),
  "art/butterfly-pixel.webp": media("art/butterfly-pixel.webp"),
  "art/noise-dark.png": media("art/noise-dark.png"),
  "art/noise-light.png": media("art/noise-light.png"),
  "art/share-sky.jpg": media("art/share-sky.jpg"),
  "fonts/inter/Inter-Roman-latin.woff2": inter("inter-latin-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-latin-ext.woff2": inter("inter-latin-ext-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-cyrillic.woff2": inter("inter-cyrillic-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-cyrillic-ext.woff2": inter("inter-cyrillic-ext-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-greek.woff2": inter("inter-greek-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-greek-ext.woff2": inter("inter-greek-ext-wght-normal.woff2"),
  "fonts/inter/Inter-Roman-vietnamese.woff2": inter("inter-vietnamese-wght-normal.woff2"),
  "fonts/inter/Inter-Italic-latin.woff2": inter("inter-latin-wght-italic.woff2"),
  "fonts/source-serif-4/sourceserif4-roman.woff2": serif("source-serif-4-latin-wght-normal.woff2"),
  "fonts/source-serif-4/sourceserif4-italic.woff2": serif("source-serif-4-latin-wght-italic.woff2"),
  "fonts/source-serif-4/OFL.txt": join(here, "node_modules/@fontsource-variable/source-serif-4/LICENSE"),
  "fonts/dm-sans/DMSans-Regular.woff2": card("dm-sans-latin-400-normal.woff2"),
  "fonts/dm-sans/DMSans-Regular.woff": card("dm-sans-latin-400-normal.woff"),
  "fonts/dm-sans/DMSans-SemiBold.woff2": card("dm-sans-latin-600-normal.woff2"),
  "fonts/dm-sans/DMSans-SemiBold.woff": card("dm-sans-latin-600-normal.woff"),
  "onboarding/film-dark.webm": media("onboarding/film-dark.webm"),
  "onboarding/film-light.webm": media("onboarding/film-light.webm"),
  "onboarding/film-dark.mp4": media("onboarding/film-dark.mp4"),
  "onboarding/film-light.mp4": media("onboarding/film-light.mp4"),
  "onboarding/poster-dark.jpg": media("onboarding/poster-dark.jpg"),
  "onboarding/poster-light.jpg": media("onboarding/poster-light.jpg"),
};

async function listDir(dir, suffix) {
  try {
    return (await readdir(dir)).filter((name) => name.endsWith(suffix)).sort();
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

// A document shell with "<!-- slot:NAME -->" lines, each replaced by the
// fragments of the folder NAME beside it, in name order.
async function assembleDocument(shell) {
  let text = await readFile(shell, "utf8");
  for (const [marker, name] of [...text.matchAll(/^[ \t]*<!-- slot:([a-z-]+) -->$/gm)]) {
    const dir = join(dirname(shell), name);
    const parts = await Promise.all((await listDir(dir, ".html")).map((file) => readFile(join(dir, file), "utf8")));
    text = text.replace(marker, parts.join("").trimEnd());
  }
  return text;
}

async function assembleSheet() {
  const parts = [tokenSheet(), await readFile(src("styles/fonts.css"), "utf8")];
  for (const layer of SHEET_LAYERS) {
    const dir = src("styles", layer);
    for (const file of await listDir(dir, ".css")) {
      const css = (await readFile(join(dir, file), "utf8")).trimEnd();
      parts.push(layer === "unlayered" ? `${css}\n` : `@layer ${layer} {\n${css}\n}\n`);
    }
  }
  return parts.join("\n");
}

// The main page's script as ES modules: build/renderer.js runs at boot and
// each part a page imports when it is first shown is a file of build/parts/.
// esbuild names a part after a hash of its content; the table needs names that
// stay, so each part is renamed after its module (or, for code only parts share,
// after the first module it holds) and the imports between the files follow.
async function buildMainScript(dist) {
  const result = await build({
    ...common,
    format: "esm",
    splitting: true,
    entryPoints: { "build/renderer": src("main/renderer.ts") },
    outdir: dist,
    entryNames: "[dir]/[name]",
    chunkNames: "build/parts/[name]-[hash]",
    metafile: true,
    write: false,
  });
  const partName = (output) => {
    const module = join(here, output.entryPoint ?? Object.keys(output.inputs).sort()[0]);
    const name = (from) => relative(from, module).replace(/\.[a-z]+$/, "").replaceAll("/", "-");
    return output.entryPoint ? name(src("main")) : `common-${name(src())}`;
  };
  const renamed = new Map();
  for (const [path, output] of Object.entries(result.metafile.outputs)) {
    const file = relative(dist, join(here, path));
    if (file.startsWith("build/parts/")) renamed.set(basename(file), `${partName(output)}.js`);
  }
  if (new Set(renamed.values()).size !== renamed.size) throw new Error("two parts of the main page's script have one name");
  const written = [];
  for (const output of result.outputFiles) {
    let text = output.text;
    // Imports name a part by a relative path ("./parts/NAME" or "./NAME"), so the name follows a "/".
    for (const [hashed, fixed] of renamed) text = text.replaceAll(`/${hashed}`, `/${fixed}`);
    const stale = [...renamed.keys()].find((hashed) => text.includes(hashed));
    if (stale) throw new Error(`${output.path} still names the part ${stale}`);
    const file = relative(dist, output.path);
    const path = file.startsWith("build/parts/") ? `build/parts/${renamed.get(basename(file))}` : file;
    await mkdir(dirname(join(dist, path)), { recursive: true });
    await writeFile(join(dist, path), text);
    written.push(path);
  }
  return { written, metafile: result.metafile, renamed };
}

async function buildPages(dist, showParts) {
  const table = JSON.parse(await readFile(join(here, "assets.json"), "utf8")).map((row) => row.path);
  await rm(dist, { recursive: true, force: true });
  const main = await buildMainScript(dist);
  await build({
    ...common,
    entryPoints: { "build/recording-indicator-canvas": src("indicator/indicator.ts") },
    outdir: dist,
  });
  const written = {
    "index.html": await assembleDocument(src("markup/index.html")),
    "recording-indicator-canvas.html": await assembleDocument(src("markup/recording-indicator-canvas.html")),
    "tokens.css": tokenSheet(),
    "modern-styles.css": await assembleSheet(),
  };
  for (const [path, text] of Object.entries(written)) await writeFile(join(dist, path), text);
  for (const [path, from] of Object.entries(COPIED)) {
    await mkdir(dirname(join(dist, path)), { recursive: true });
    await copyFile(from, join(dist, path));
  }
  if (showParts) printParts(dist, main);
  // The folder must be the table, file for file: anything else is a build error.
  const made = new Set([...main.written, "build/recording-indicator-canvas.js", ...Object.keys(written), ...Object.keys(COPIED)]);
  const missing = table.filter((path) => !made.has(path));
  const extra = [...made].filter((path) => !table.includes(path));
  if (missing.length || extra.length) {
    console.error(`the build does not match assets.json: missing ${missing.join(", ") || "none"}; extra ${extra.join(", ") || "none"}`);
    process.exit(1);
  }
}

// Each file of the main page's script with its size and its largest modules.
function printParts(dist, { metafile, renamed }) {
  for (const [path, output] of Object.entries(metafile.outputs)) {
    if (!path.endsWith(".js")) continue;
    const file = relative(dist, join(here, path));
    const fixed = renamed.get(basename(file));
    console.log(`${fixed ? `build/parts/${fixed}` : file}  ${output.bytes} bytes`);
    const modules = Object.entries(output.inputs).sort((a, b) => b[1].bytesInOutput - a[1].bytesInOutput);
    for (const [module, { bytesInOutput }] of modules.slice(0, 8)) console.log(`    ${bytesInOutput.toString().padStart(7)}  ${module}`);
  }
}

async function findTests(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(entry.parentPath ?? dir, entry.name);
    if (entry.isDirectory()) found.push(...(await findTests(path)));
    else if (entry.name.endsWith(".test.ts")) found.push(path);
  }
  return found.sort();
}

if (mode === "bridge") {
  await build({ ...common, entryPoints: [src("bridge/bridge.ts")], outfile: out });
} else if (mode === "probe") {
  await build({ ...common, entryPoints: [src("motion/index.ts")], outfile: out, globalName: "__orvaneMotion" });
} else if (mode === "pages") {
  await buildPages(out, process.argv.includes("--parts"));
} else if (mode === "tests") {
  await rm(out, { recursive: true, force: true });
  const tests = await findTests(src());
  await build({
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    logLevel: "warning",
    entryPoints: Object.fromEntries(tests.map((path) => [relative(src(), path).replace(/\.ts$/, ""), path])),
    outdir: out,
    outExtension: { ".js": ".mjs" },
  });
} else {
  console.error("usage: node build.mjs pages <out-dir> | bridge <out-file> | tests <out-dir> | probe <out-file>");
  process.exit(2);
}
