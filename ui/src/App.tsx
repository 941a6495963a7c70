// The root of every window, chosen by the window the page belongs to.
import type { WindowLabel } from './lib/format';
import { MenuBarApp } from './views/MenuBarApp';

export default function App({ window: label }: { window: WindowLabel }) {
  if (label === 'main') return <MenuBarApp />;
  if (label === 'about') {
    // The About window has no title bar of its own: the strip across its top is where the user moves it.
    return (
      <main data-testid="window" data-window={label} className="flex h-full flex-col bg-tt-bg select-none">
        <div data-testid="drag-strip" data-tt-drag-region="" className="h-8 w-full shrink-0" />
      </main>
    );
  }
  // The workspace window gets its views later; the root stays an empty frame until then.
  return <main data-testid="window" data-window={label} className="h-full" />;
}
