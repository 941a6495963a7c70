// The root of every window, chosen by the window the page belongs to.
import type { WindowLabel } from './lib/format';
import { AboutWindow } from './views/AboutWindow';
import { MenuBarApp } from './views/MenuBarApp';
import { WorkspaceApp } from './views/WorkspaceApp';

export default function App({ window: label }: { window: WindowLabel }) {
  if (label === 'main') return <MenuBarApp />;
  if (label === 'about') return <AboutWindow />;
  return <WorkspaceApp />;
}
