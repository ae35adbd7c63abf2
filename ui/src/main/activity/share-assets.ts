// The fonts and pictures of the share cards, held in the page script as data
// URLs so that an exported card needs no file or network access.
import interRoman from "shipped:fonts/inter/Inter-Roman-latin.woff2";
import serifItalic from "shipped:fonts/source-serif-4/sourceserif4-italic.woff2";
import serifRoman from "shipped:fonts/source-serif-4/sourceserif4-roman.woff2";
import grainDark from "shipped:art/noise-dark.png";
import grainLight from "shipped:art/noise-light.png";
import sky from "../../../media/art/share-sky.jpg";

export const SHARE_PICTURES = { field: sky, grainDark, grainLight };

const face = (family: string, style: string, weight: string, url: string) =>
  `@font-face { font-family: '${family}'; font-style: ${style}; font-weight: ${weight}; src: url(${url}) format('woff2'); }`;

// The font rules embedded in every exported card.
export const SHARE_FONT_CSS = [
  face("Source Serif 4", "normal", "400 600", serifRoman),
  face("Source Serif 4", "italic", "400 600", serifItalic),
  face("Inter", "normal", "400 700", interRoman),
].join("\n");
