import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { IdleDialog } from './idle';
import type { UiAction } from './picker-model';

afterEach(cleanup);

const at = (h: number, m: number, s = 0, day = 5) => new Date(2025, 2, day, h, m, s).getTime();

function renderIdle(from: number, to: number) {
  const actions: UiAction[] = [];
  render(<IdleDialog idle={{ from, to }} dispatch={(a) => actions.push(a)} />);
  return actions;
}

describe('IdleDialog', () => {
  it.each([
    ['40 seconds reads as a minute', at(9, 0), at(9, 0, 40), 'You were away 1 min, 09:00 to 09:00. The timer kept running.'],
    ['minutes below an hour', at(9, 5), at(9, 52), 'You were away 47 min, 09:05 to 09:52. The timer kept running.'],
    ['59 min 40 s rounds up to the hour', at(9, 0), at(9, 59, 40), 'You were away 1h 0m, 09:00 to 09:59. The timer kept running.'],
    ['hours and unpadded minutes', at(13, 0), at(15, 5), 'You were away 2h 5m, 13:00 to 15:05. The timer kept running.'],
    ['past midnight shows clock times only', at(23, 30), at(0, 45, 0, 6), 'You were away 1h 15m, 23:30 to 00:45. The timer kept running.'],
  ])('%s', (_, from, to, text) => {
    renderIdle(from, to);
    expect(screen.getByRole('dialog', { name: text })).toBeTruthy();
    expect(screen.getByText('Away from your desk')).toBeTruthy();
  });

  it('offers the three choices in order, focuses "Keep it" and sends the chosen one', () => {
    const actions = renderIdle(at(9, 0), at(9, 30));
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual([
      'Keep itCount it as work',
      'Drop itTake it off this entry',
      'Split it outSave it as its own entry to assign',
    ]);
    expect(document.activeElement).toBe(buttons[0]);
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
    buttons.forEach((b) => fireEvent.click(b));
    expect(actions).toEqual([
      { type: 'resolveIdle', choice: 'keep' },
      { type: 'resolveIdle', choice: 'discard' },
      { type: 'resolveIdle', choice: 'split' },
    ]);
  });
});
