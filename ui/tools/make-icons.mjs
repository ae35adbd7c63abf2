// Writes src/icons/registry.ts again; run after changing the icon list or the package:
//   node tools/make-icons.mjs
import { writeFileSync } from "node:fs";
import { registryPath, registrySource } from "./icon-registry.mjs";

writeFileSync(registryPath(), registrySource());
