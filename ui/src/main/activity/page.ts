// The Activity page: the signed-in user's statistics for one period, the
// figures, the four charts, the comparison sentence, the period tabs and the
// limited manual refresh, and the typing basis sentence.
import { callCommand } from "../../bridge/client";
import type { AppConfig, User } from "../../bridge/commands";
import { el } from "../../dom/el";
import { rollNumber } from "../../motion/roll-number";
import { rollText } from "../../motion/roll-text";
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { renderBarChart, renderLineChart, setChartReadout, showChartMessage } from "./charts";
import {
  buildActivityCalendar,
  buildPaceSeries,
  buildTimeSavedSeries,
  buildWeekdaySeries,
  paceScaleMax,
  paceTip,
  periodRangeLabels,
  startOfDay,
  timeSavedTip,
  WEEKDAY_LETTERS,
  type Coverage,
} from "./series";
import {
  DEFAULT_DAYS,
  comparisonChips,
  cooldownText,
  durationParts,
  formatDuration,
  getPeriodShortLabel,
  groupedNumber,
  readUsageStats,
  refreshCooldownMs,
  workdaysText,
  type DailyActivity,
  type UsageStats,
} from "./stats";
import { typingBasis } from "./typing";
import { usNumber } from "../../shared/formats";

export interface ActivityHost {
  isAuthenticated: boolean;
  currentUser: User | null;
  authStateGeneration: number;
  config: AppConfig | null;
  currentPage: string;
}

const FAILED_TEXT = "Unable to refresh usage right now. Existing stats were kept.";
const NO_ACTIVITY = "No activity data yet";
const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;
const today = () => startOfDay(new Date());

export class ActivityPage {
  currentUsageDays = DEFAULT_DAYS;
  isUsageStatsLoading = false;
  _usageRequestToken = 0;
  _usageCache: { days: number; stats: unknown } | null = null;
  _lastUsageStats: UsageStats | null = null;
  _lastDailyActivity: DailyActivity[] = [];
  _sparklineDataCoverage: Coverage | null = null;
  usageManualRefreshTimestamps: number[] = [];
  private usageRefreshCooldownTimer: ReturnType<typeof setTimeout> | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private refitFrame = 0;
  private calendarModel = "";

  constructor(private readonly host: ActivityHost) {}

  setup(): void {
    for (const tab of document.querySelectorAll<HTMLElement>(".usage-period-tab"))
      tab.addEventListener("click", () => {
        const days = Number(tab.dataset.days);
        if (!(days > 0) || (this.isUsageStatsLoading && days === this.currentUsageDays)) return;
        void this.loadUsageStats(days);
      });
    byId("usageRefreshButton")?.addEventListener("click", () => this.handleManualUsageRefresh());
    this.refreshTypingBasis();
  }

  // Sign-out or another account: a late reply is dropped and nothing of it reused.
  dropStats(): void {
    this._usageRequestToken++;
    this._usageCache = null;
    this.isUsageStatsLoading = false;
  }

  // --- Loading -------------------------------------------------------------------------

  async loadUsageStats(requested?: number): Promise<void> {
    const days = requested ?? this.currentUsageDays ?? DEFAULT_DAYS;
    if (this.isUsageStatsLoading && days === this.currentUsageDays) return;
    this.currentUsageDays = days;
    this.updateUsagePeriodButtons();
    this.updateSparklineLabels(days);
    this.updateUsageContext(days);
    if (!this.host.isAuthenticated) return;
    const user = this.host.currentUser?.id ?? null;
    const generation = this.host.authStateGeneration;
    const cached = this._usageCache?.days === days ? this._usageCache : null;
    const previous = this._usageCache && this._usageCache.days !== days ? this._usageCache.days : null;
    if (cached) {
      this.populateUsageStats(cached.stats);
      if ((this.host.currentUser?.id ?? null) !== user || this.host.authStateGeneration !== generation) return;
    }
    const token = ++this._usageRequestToken;
    this.setUsageStatsLoading(true, this._usageCache === null);
    const page = byId("usagePage");
    if (previous !== null) page?.setAttribute("data-stale", "");
    let failed = false;
    try {
      const stats = await callCommand("get_usage_stats", { query: { days, include: ["comparison"] } });
      if (token !== this._usageRequestToken) return;
      if (!cached || JSON.stringify([days, stats]) !== JSON.stringify([cached.days, cached.stats])) this.populateUsageStats(stats);
      this._usageCache = { days, stats };
    } catch (error) {
      console.warn("Failed to load usage statistics:", error);
      failed = true;
    }
    if (token !== this._usageRequestToken) return;
    page?.removeAttribute("data-stale");
    if (failed && previous !== null) {
      this.currentUsageDays = previous;
      this.updateUsagePeriodButtons();
      this.updateUsageContext(previous);
    }
    this.setUsageStatsLoading(false);
    this.setStatus(failed ? FAILED_TEXT : "");
  }

  private setStatus(text: string): void {
    const status = byId("usageRefreshStatusText");
    if (!status) return;
    status.textContent = text;
    status.classList.toggle("hidden", text === "");
  }

  setUsageStatsLoading(loading: boolean, placeholders = true): void {
    this.isUsageStatsLoading = loading;
    if (loading && placeholders) {
      for (const id of ["timeSavedValue", "totalWordsSpokenValue", "totalRequestsValue", "avgWordsPerMinValue", "workdaysReclaimedValue", "wpmTrendPeakValue"]) {
        const element = byId(id);
        if (element) element.textContent = "…";
      }
      const start = byId("wpmTrendStartLabel");
      if (start) start.textContent = "-";
      const end = byId("wpmTrendEndLabel");
      if (end) end.textContent = "Today";
      this.updateComparisonHighlights(null);
      const spark = byId("usageSparkline");
      if (spark) showChartMessage(spark, "usage-sparkline-message", "Loading trend...");
      const pace = byId("wpmTrendChart");
      if (pace) showChartMessage(pace, "usage-wpm-trend-message", "Loading trend...");
    }
    this.syncUsageRefreshButtonState();
  }

  updateUsagePeriodButtons(): void {
    for (const tab of document.querySelectorAll<HTMLElement>(".usage-period-tab")) {
      const on = Number(tab.dataset.days) === this.currentUsageDays;
      tab.classList.toggle("active", on);
      tab.setAttribute("aria-pressed", String(on));
      tab.setAttribute("aria-selected", String(on));
    }
  }

  updateUsageContext(days: number): void {
    const label = getPeriodShortLabel(days);
    const saved = byId("usageTimeSavedLabel");
    if (saved) saved.textContent = `in the last ${label}`;
    const context = byId("usagePeriodContext");
    if (context) context.textContent = `for the last ${label}`;
  }

  updateSparklineLabels(days: number): void {
    const labels = periodRangeLabels(days, this._sparklineDataCoverage, today());
    const start = byId("sparklineStartLabel");
    if (start) start.textContent = labels.startLabel;
    const end = byId("sparklineEndLabel");
    if (end) end.textContent = labels.endLabel;
    setChartReadout(byId("sparklineGranularity"), labels.granularityLabel);
  }

  // --- Manual refresh ----------------------------------------------------------------------

  getUsageManualRefreshCooldownMs(now = Date.now()): number {
    return refreshCooldownMs(this.usageManualRefreshTimestamps, now);
  }

  handleManualUsageRefresh(): void {
    if (!this.host.isAuthenticated || this.isUsageStatsLoading || this.getUsageManualRefreshCooldownMs() > 0) {
      this.syncUsageRefreshButtonState();
      return;
    }
    this.usageManualRefreshTimestamps.push(Date.now());
    this.syncUsageRefreshButtonState();
    void this.loadUsageStats();
  }

  clearUsageRefreshCooldownTimer(): void {
    if (this.usageRefreshCooldownTimer !== null) clearTimeout(this.usageRefreshCooldownTimer);
    this.usageRefreshCooldownTimer = null;
  }

  scheduleUsageRefreshCooldownUpdate(waitMs: number): void {
    this.clearUsageRefreshCooldownTimer();
    this.usageRefreshCooldownTimer = setTimeout(() => this.syncUsageRefreshButtonState(), Math.min(1000, waitMs));
  }

  syncUsageRefreshButtonState(): void {
    const wait = this.getUsageManualRefreshCooldownMs();
    const button = byId<HTMLButtonElement>("usageRefreshButton");
    if (button) button.disabled = this.isUsageStatsLoading || wait > 0;
    const text = byId("usageRefreshButtonText");
    if (text) text.textContent = this.isUsageStatsLoading ? "Refreshing…" : "Refresh";
    if (wait > 0) {
      this.setStatus(cooldownText(wait));
      this.scheduleUsageRefreshCooldownUpdate(wait);
    } else {
      this.setStatus("");
      this.clearUsageRefreshCooldownTimer();
    }
  }

  // --- Showing a reply ------------------------------------------------------------------------

  populateUsageStats(raw: unknown): void {
    const stats = readUsageStats(raw);
    this._lastDailyActivity = stats.dailyActivity;
    this._lastUsageStats = stats;
    this.refreshTypingBasis();
    const share = byId<HTMLButtonElement>("usageShareButton");
    if (share) share.disabled = false;
    this.initActivityChartResize();
    this.showHeadline(stats.timeSaved);
    const count = (id: string, value: number) => {
      const element = byId(id);
      if (element) rollNumber(element, value, groupedNumber);
    };
    count("totalRequestsValue", stats.totalRequests);
    count("avgWordsPerMinValue", stats.avgWordsPerMinute);
    count("totalWordsSpokenValue", stats.totalWordsSpoken);
    this.drawCharts(stats.dailyActivity);
    this.updateComparisonHighlights(stats.comparison);
    const workdays = byId("workdaysReclaimedValue");
    const text = workdaysText(stats.timeSaved);
    if (workdays) {
      if (text === null) workdays.textContent = "–";
      else rollNumber(workdays, Number(text), (v) => String(Math.max(0, Math.round(v * 10) / 10)));
    }
  }

  private showHeadline(timeSaved: number): void {
    const headline = byId("timeSavedValue");
    if (!headline) return;
    const parts = durationParts(formatDuration(timeSaved));
    const units = parts.map((p) => p.unit).join("");
    const figures = [...headline.querySelectorAll<HTMLElement>(".activity-figure")];
    if (headline.dataset.units === units && figures.length === parts.length) {
      parts.forEach((part, i) => rollText(figures[i], part.digits));
      return;
    }
    headline.dataset.units = units;
    const children: (Node | string)[] = [];
    parts.forEach((part, i) => {
      if (i > 0) children.push(" ");
      children.push(el("span", { class: "activity-figure" }, [part.digits]), el("span", { class: "u" }, [part.unit]));
    });
    headline.replaceChildren(...children);
  }

  updateComparisonHighlights(comparison: UsageStats["comparison"]): void {
    const sentence = byId("usageEquivalent");
    if (!sentence) return;
    const chips = comparisonChips(comparison);
    if (chips.length === 0) {
      sentence.replaceChildren();
      sentence.classList.add("hidden");
      return;
    }
    const children: (Node | string)[] = ["That puts you in the "];
    chips.forEach((chip, i) => {
      if (i > 0) children.push(" and the ");
      children.push(el("strong", {}, [chip]));
    });
    children.push(" across Orvane.");
    sentence.replaceChildren(...children);
    sentence.classList.remove("hidden");
  }

  // --- Charts -------------------------------------------------------------------------------

  private drawCharts(daily: DailyActivity[]): void {
    this.updateSparkline(daily);
    this.updateWpmTrend(daily);
    this.updateActivityCalendar(daily);
    this.updateWeekdayChart(daily);
  }

  updateSparkline(daily: DailyActivity[]): void {
    const container = byId("usageSparkline");
    const series = buildTimeSavedSeries(daily, this.currentUsageDays, today());
    this._sparklineDataCoverage = series.coverage;
    this.updateSparklineLabels(this.currentUsageDays);
    if (!container) return;
    if (!series.hasTimeSavedData) return showChartMessage(container, "usage-sparkline-message", NO_ACTIVITY);
    renderBarChart(container, {
      values: series.points.map((p) => p.value),
      max: series.scaleMaxSeconds,
      axis: series.yAxisLabels,
      tips: series.points.map(timeSavedTip),
      readout: byId("sparklineGranularity"),
      label: "Time saved per period",
    });
  }

  updateWpmTrend(daily: DailyActivity[]): void {
    const series = buildPaceSeries(daily, this.currentUsageDays, today());
    const start = byId("wpmTrendStartLabel");
    if (start) start.textContent = series.startLabel;
    const end = byId("wpmTrendEndLabel");
    if (end) end.textContent = series.endLabel;
    const container = byId("wpmTrendChart");
    const readout = byId("wpmTrendPeakValue");
    if (!series.hasWpmData) {
      setChartReadout(readout, "Peak -");
      if (container) showChartMessage(container, "usage-wpm-trend-message", "No WPM data yet");
      return;
    }
    this.renderWpmTrendChart(series.points);
  }

  renderWpmTrendChart(points: { label: string; wpm: number }[]): void {
    const container = byId("wpmTrendChart");
    const values = points.map((p) => p.wpm);
    const max = paceScaleMax(values);
    setChartReadout(byId("wpmTrendPeakValue"), `Peak ${Math.round(Math.max(...values))} WPM`);
    if (!container) return;
    renderLineChart(container, {
      values,
      max,
      min: 0,
      axis: { top: String(max), middle: String(Math.round(max / 2)), bottom: "0" },
      tips: points.map(paceTip),
      readout: byId("wpmTrendPeakValue"),
      label: "Line chart showing words per minute over time",
    });
  }

  updateActivityCalendar(daily: DailyActivity[]): void {
    const grid = byId("activityCalendarGrid");
    const rail = byId("activityCalendarRail");
    const panel = byId("activityCalendarPanel");
    if (!grid || !rail) return;
    const model = buildActivityCalendar(daily, this.currentUsageDays, today());
    const text = JSON.stringify(model);
    if (text === this.calendarModel) return;
    const replacing = this.calendarModel !== "";
    this.calendarModel = text;
    panel?.classList.toggle("cal-mode-weeks", model.mode === "weeks");
    grid.toggleAttribute("data-draw", replacing && model.hasData && !prefersReducedMotion());
    if (!model.hasData) {
      grid.style.removeProperty("--cal-cols");
      grid.style.removeProperty("--cal-rows");
      grid.replaceChildren(el("div", { class: "usage-sparkline-message" }, [NO_ACTIVITY]));
      rail.replaceChildren();
      return;
    }
    const weeks = model.mode === "weeks" ? model.colCount : model.rowCount;
    grid.style.removeProperty(model.mode === "weeks" ? "--cal-rows" : "--cal-cols");
    grid.style.setProperty(model.mode === "weeks" ? "--cal-cols" : "--cal-rows", String(weeks));
    const cells: HTMLElement[] = [];
    if (model.mode === "month")
      model.dowHeader.forEach((letter, i) => cells.push(el("span", { class: "cal-head", style: `grid-column:${i + 1};grid-row:1` }, [letter])));
    model.cells.forEach((cell, i) => {
      const row = cell.row + 1 + (model.mode === "month" ? 1 : 0);
      const readout = cell.words > 0 ? `${cell.label} · ${usNumber(cell.words)} words` : `${cell.label} · No dictation`;
      const dot = el("i", { class: `cal-dot l${cell.level}${cell.isToday ? " is-today" : ""}`, style: `--i:${model.mode === "weeks" ? cell.col : i}` });
      cells.push(el("span", { class: "cal-cell", style: `grid-column:${cell.col + 1};grid-row:${row}`, "data-readout": readout }, [dot]));
    });
    grid.replaceChildren(...cells);
    const readoutEl = byId("activityCalendarReadout");
    grid.onpointerover = (event) => {
      const cell = (event.target as Element).closest<HTMLElement>(".cal-cell");
      if (cell && readoutEl) readoutEl.textContent = cell.dataset.readout ?? "";
      panel?.toggleAttribute("data-readout", !!cell);
    };
    grid.onpointerleave = () => {
      if (readoutEl) readoutEl.textContent = "";
      panel?.removeAttribute("data-readout");
    };
    const h = model.highlights;
    const figure = (value: string, caption: string) =>
      el("div", { class: "cal-figure" }, [el("span", { class: "cal-figure-value" }, [value]), el("span", { class: "cal-figure-caption" }, [caption])]);
    rail.replaceChildren(
      figure(h.streakDays === 0 ? "–" : `${h.streakDays} ${h.streakDays === 1 ? "day" : "days"}`, "current streak"),
      figure(`${h.activeDays} of ${h.rangeDays}`, "active days"),
      figure(h.bestDay?.label ?? "–", h.bestDay ? `best day · ${usNumber(h.bestDay.words)} words` : "best day"),
    );
  }

  updateWeekdayChart(daily: DailyActivity[]): void {
    const container = byId("weekdayChart");
    const caption = byId("weekdayChartCaption");
    const series = buildWeekdaySeries(daily, this.currentUsageDays, today());
    if (!series.hasData || !series.peak) {
      setChartReadout(caption, "–");
      if (container) showChartMessage(container, "usage-sparkline-message", NO_ACTIVITY);
      return;
    }
    const peak = series.peak;
    setChartReadout(caption, `Most on ${peak.label}`);
    if (!container) return;
    renderBarChart(container, {
      values: series.points.map((p) => p.avgWords),
      max: series.scaleMax,
      axis: series.yLabels,
      tips: series.points.map((p) => `${p.label} · Avg ${usNumber(p.avgWords)} words`),
      readout: caption,
      label: "Average words dictated by weekday",
      highlight: series.points.findIndex((p) => p.label === peak.label),
      letters: WEEKDAY_LETTERS,
    });
  }

  initActivityChartResize(): void {
    if (this.resizeObserver || typeof ResizeObserver !== "function") return;
    this.resizeObserver = new ResizeObserver(() => {
      if (this.refitFrame) return;
      this.refitFrame = requestAnimationFrame(() => {
        this.refitFrame = 0;
        this.refitActivityCharts();
      });
    });
    for (const id of ["usageSparkline", "wpmTrendChart", "weekdayChart"]) {
      const element = byId(id);
      if (element) this.resizeObserver.observe(element);
    }
  }

  refitActivityCharts(): void {
    const spark = byId("usageSparkline");
    if (!this._lastUsageStats || this.host.currentPage !== "usage" || !spark || spark.clientWidth < 50 || spark.clientHeight < 50) return;
    this.updateSparkline(this._lastDailyActivity);
    this.updateWpmTrend(this._lastDailyActivity);
    this.updateWeekdayChart(this._lastDailyActivity);
  }

  // --- The typing basis -----------------------------------------------------------------------

  refreshTypingBasis(): void {
    const { basis, button } = typingBasis(this.host.config?.user?.typingWpm, this._lastUsageStats?.avgWordsPerMinute);
    const text = byId("typingBasisText");
    if (text) text.textContent = basis;
    const open = byId("typingTestOpenButton");
    if (open) open.textContent = button;
  }
}
