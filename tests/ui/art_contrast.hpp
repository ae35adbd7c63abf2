#pragma once

// How well texts stand out on what the web view draws behind them: each text's colour against the
// mean of the pixels under it, measured in a picture of the window taken while the texts' glyphs
// (and their shadows, so the measure is the stricter one) are made transparent.

#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ov::test {

// Takes each text's colour and box, then makes its glyphs transparent until the next script puts them
// back; answers once a frame without them was painted.
inline constexpr const char* kHideGlyphs = R"js(
return (async (selectors) => {
  const seen = {};
  for (const css of selectors) {
    const text = document.querySelector(css);
    if (!text || text.getClientRects().length === 0) continue;
    const r = text.getBoundingClientRect();
    seen[css] = {colour: getComputedStyle(text).color, box: [r.left, r.top, r.width, r.height]};
    for (const [name, value] of [['transition', 'none'], ['color', 'transparent'],
                                 ['-webkit-text-fill-color', 'transparent'], ['text-shadow', 'none']])
      text.style.setProperty(name, value, 'important');
  }
  // The driver's picture waits for a new frame, which a still page never paints: a ticking pixel
  // gives it one.
  const tick = document.createElement('div');
  tick.id = 'contrastTick';
  Object.assign(tick.style, {position: 'fixed', left: '0', top: '0', width: '1px', height: '1px', opacity: '0.01',
                             animation: 'spin 1s linear infinite'});
  document.body.append(tick);
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  return seen;
})(...arguments);
)js";

inline constexpr const char* kShowGlyphs = R"js(
document.getElementById('contrastTick')?.remove();
for (const css of arguments[0]) {
  const text = document.querySelector(css);
  if (text)
    for (const name of ['transition', 'color', '-webkit-text-fill-color', 'text-shadow']) text.style.removeProperty(name);
}
)js";

// Given the window's picture (base64 PNG) and what kHideGlyphs answered: each text's contrast ratio.
inline constexpr const char* kContrastInPicture = R"js(
return (async (png, texts) => {
  const parse = (text) => {
    let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/.exec(text);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const luminance = ([r, g, b]) => {
    const c = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
  };
  const image = new Image();
  image.src = 'data:image/png;base64,' + png;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const ctx = canvas.getContext('2d', {willReadFrequently: true});
  ctx.drawImage(image, 0, 0);
  const scale = image.naturalWidth / innerWidth;
  const seen = {};
  for (const [css, {colour, box}] of Object.entries(texts)) {
    const [x, y] = [Math.max(0, Math.floor(box[0] * scale)), Math.max(0, Math.floor(box[1] * scale))];
    const w = Math.max(1, Math.min(canvas.width - x, Math.ceil(box[2] * scale)));
    const h = Math.max(1, Math.min(canvas.height - y, Math.ceil(box[3] * scale)));
    const data = ctx.getImageData(x, y, w, h).data;
    const mean = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) for (let k = 0; k < 3; k++) mean[k] += data[i + k];
    for (let k = 0; k < 3; k++) mean[k] /= data.length / 4;
    const ink = parse(colour);
    const shown = [0, 1, 2].map((k) => ink[k] * ink[3] + mean[k] * (1 - ink[3]));
    const [hi, lo] = [luminance(shown), luminance(mean)].sort((a, b) => b - a);
    seen[css] = Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  }
  return seen;
})(...arguments);
)js";

// Each shown text's contrast ratio against what lies behind it; a text not shown is left out.
inline nlohmann::json contrast_of_texts(WebDriver& driver, const std::vector<std::string>& selectors)
{
    const auto texts = driver.execute(kHideGlyphs, {selectors});
    const auto png = driver.command("GET", "/screenshot");
    driver.execute(kShowGlyphs, {selectors});
    return driver.execute(kContrastInPicture, {png, texts});
}

// Fails the test for each text that is not shown or stands out less than its least ratio.
inline void expect_readable(WebDriver& driver, const std::vector<std::pair<std::string, double>>& least)
{
    std::vector<std::string> selectors;
    for (const auto& [css, ratio] : least)
        selectors.push_back(css);
    const auto seen = contrast_of_texts(driver, selectors);
    for (const auto& [css, ratio] : least) {
        if (!seen.contains(css) || !seen[css].is_number()) {
            ADD_FAILURE() << css << " is not shown: " << seen.dump();
            continue;
        }
        EXPECT_GE(seen[css].get<double>(), ratio) << css << ": " << seen.dump();
    }
}

} // namespace ov::test
