import { createSignal, onCleanup } from "solid-js";
import dayjs from "~/lib/dates";

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long the wording of a date of this age stays the same, at most. */
export function refreshDelay(ageMs: number): number {
  const age = Math.abs(ageMs);
  if (age < MINUTE) return SECOND;
  if (age < HOUR) return MINUTE;
  if (age < DAY) return HOUR;
  return DAY;
}

/** English relative time ("3 days ago", "in a minute"), kept up to date while shown. */
export function RelativeTime(props: { date: Date }) {
  const [now, setNow] = createSignal(Date.now());
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    timer = setTimeout(
      () => {
        setNow(Date.now());
        schedule();
      },
      refreshDelay(Date.now() - props.date.getTime()),
    );
  };
  // The timer re-arms itself at each tick and reads the date then.
  // eslint-disable-next-line solid/reactivity
  schedule();
  onCleanup(() => clearTimeout(timer));
  return (
    <time datetime={props.date.toISOString()} title={props.date.toLocaleString()}>
      {dayjs(props.date).from(now())}
    </time>
  );
}
