export { BAR_COUNT, WaveBars, intakeLevel, syntheticLevel, variation, type BarMode, type Palette } from "./bars";
export { WaveCanvas, wakeAllCanvases, waveformColours, type PageMode, type WaveOptions, type WaveSignal } from "./canvas";
export { DEFAULT_WAVEFORM_GRADIENT, blendColours, gradientEnds, normalizeWaveformGradient, type WaveformGradient } from "./colour";
export { drawStaticBars, paintStaticCanvas, staticBarCount } from "./static-bars";
