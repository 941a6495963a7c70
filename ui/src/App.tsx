// The root of every window, chosen by the window the page belongs to.
import type { WindowLabel } from './lib/format';
import { MenuBarApp } from './views/MenuBarApp';

export default function App({ window: label }: { window: WindowLabel }) {
  if (label === 'main') return <MenuBarApp />;
  // The workspace and about windows get their views later; the root stays an empty frame until then.
  return <main data-testid="window" data-window={label} className="h-full" />;
}
