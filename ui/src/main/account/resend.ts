// The resend button's countdown: disabled with the seconds left, then "Resend code".

export interface Countdown {
  stop(): void;
}

export function startResendCountdown(
  button: HTMLButtonElement,
  secondsElement: HTMLElement,
  previous: Countdown | null,
  seconds = 60,
  onDone?: () => void,
): Countdown {
  previous?.stop();
  let left = seconds;
  const render = () => {
    secondsElement.textContent = String(left);
    button.replaceChildren("Resend code (", secondsElement, "s)");
  };
  button.disabled = true;
  render();
  const timer = setInterval(() => {
    left -= 1;
    if (left > 0) {
      render();
      return;
    }
    clearInterval(timer);
    button.disabled = false;
    button.textContent = "Resend code";
    onDone?.();
  }, 1000);
  return { stop: () => clearInterval(timer) };
}
