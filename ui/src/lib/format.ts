// Display rules shared by the views.

// Whole seconds as H:MM:SS, hours unpadded; negative inputs count as 0.
export function clockShort(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${h}:${String(m).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

// A date's local day as YYYY-MM-DD.
export function localDay(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

// The local day of the Monday of the date's week (weeks start on Monday).
export function weekMonday(date: Date): string {
  const back = (date.getDay() + 6) % 7;
  return localDay(new Date(date.getFullYear(), date.getMonth(), date.getDate() - back));
}

export type WindowLabel = 'main' | 'workspace' | 'about';

// The window a page belongs to, from the query of its address; the popover's page has none.
export function windowLabel(search: string): WindowLabel {
  const value = new URLSearchParams(search).get('window');
  return value === 'workspace' || value === 'about' ? value : 'main';
}
