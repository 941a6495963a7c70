// The card of a draft picked on the timeline: scrolled into view and ringed for a moment.
import { useEffect, useRef, useState } from 'react';
import { cardDraftId, type DraftItem } from './model';

const HIGHLIGHT_MS = 1_500;

export function useHighlight(items: readonly DraftItem[]): { highlight: number | null; pick(draftId: number): void } {
  const [highlight, setHighlight] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const pick = (draftId: number) => {
    const id = cardDraftId(items, draftId);
    if (id === null) return;
    setHighlight(id);
    document.getElementById(`draft-${id}`)?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setHighlight((h) => (h === id ? null : h)), HIGHLIGHT_MS);
  };
  return { highlight, pick };
}
