// A scroll container tells the style sheet which of its edges hide content.
const EDGE_PX = 2;
const marked = new WeakSet<HTMLElement>();

export function markScrollEdges(container: HTMLElement): void {
  if (marked.has(container)) return;
  marked.add(container);
  container.setAttribute("data-scroll-edges", "");
  const update = () => {
    const below = container.scrollHeight - container.scrollTop - container.clientHeight;
    container.toggleAttribute("data-edge-top", container.scrollTop > EDGE_PX);
    container.toggleAttribute("data-edge-bottom", below > EDGE_PX);
  };
  container.addEventListener("scroll", update, { passive: true });
  if (typeof ResizeObserver === "function") {
    const observer = new ResizeObserver(update);
    observer.observe(container);
    for (const child of container.children) observer.observe(child);
  }
  update();
}
