import assert from "node:assert/strict";
import { test } from "node:test";
import { createIcon, iconCacheSize } from "./icons";
import { ICONS } from "./registry";

test("an icon carries its size, colour, stroke and class around the registry's shapes", () => {
  const svg = createIcon("  Check ", { size: 14, color: "red", strokeWidth: 2, class: "ok" });
  assert.match(svg, /^<svg [^>]*width="14" height="14"/);
  assert.match(svg, / stroke="red" stroke-width="2" /);
  assert.match(svg, /class="lucide-icon lucide-check ok"/);
  assert.ok(svg.includes(`>${ICONS.check}</svg>`));
  assert.match(createIcon("check"), /width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.75"/);
});

test("an unknown name gives nothing, also for names of the object prototype", () => {
  assert.equal(createIcon("no-such-icon"), "");
  assert.equal(createIcon("constructor"), "");
  assert.equal(createIcon("__proto__"), "");
});

test("options cannot break out of their attribute", () => {
  const svg = createIcon("x", { color: '"><script>alert(1)</script>', class: 'a" onload="x' });
  assert.ok(!svg.includes("<script>"));
  assert.ok(svg.includes('stroke="&quot;&gt;&lt;script&gt;'));
  assert.ok(svg.includes('class="lucide-icon lucide-x a&quot; onload=&quot;x"'));
});

test("the cache keeps one entry per name and options, and hands back the same text", () => {
  const before = iconCacheSize();
  const first = createIcon("mic", { size: 18 });
  assert.equal(iconCacheSize(), before + 1);
  assert.equal(createIcon(" MIC ", { size: 18 }), first, "the name is normalised before the lookup");
  assert.equal(iconCacheSize(), before + 1);
  createIcon("mic", { size: 18, class: "big" });
  createIcon("mic", { size: 18, strokeWidth: 2 });
  createIcon("mic", { size: 18, color: "blue" });
  assert.equal(iconCacheSize(), before + 4);
  createIcon("not-an-icon");
  assert.equal(iconCacheSize(), before + 4, "unknown names are not cached");
});
