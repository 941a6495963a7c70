import { describe, expect, it } from 'vitest';
import {
  acceptAllCards, acceptAllLabel, cardDraftId, eligibleAiGroups, groupDrafts, isAiEligible, pickGroupDescription,
  reviewCount, selectableUnits,
} from './model';
import { draft, onBuild, onDesign } from '../../test/drafts';

const shape = (items: ReturnType<typeof groupDrafts>) => items.map((i) => [i.kind, i.key, i.drafts.map((d) => d.id)]);

describe('groupDrafts', () => {
  const day = [
    draft(3, [14, 0], [15, 0], onDesign),
    draft(1, [9, 0], [10, 0], onDesign),
    draft(4, [10, 0], [10, 30], onBuild),
    draft(2, [11, 0], [12, 0], onDesign),
  ];

  it('puts open drafts of one task into one group at the place of its earliest draft', () => {
    expect(shape(groupDrafts(day, new Set()))).toEqual([
      ['group', 'p1/t1', [1, 2, 3]],
      ['single', 'draft:4', [4]],
    ]);
  });

  it('shows a split group draft by draft under its task key', () => {
    expect(shape(groupDrafts(day, new Set(['p1/t1'])))).toEqual([
      ['split', 'p1/t1', [1, 2, 3]],
      ['single', 'draft:4', [4]],
    ]);
  });

  it.each([
    [
      'two drafts accepted into one entry form an accepted group; one alone stays a single card',
      [
        draft(1, [9, 0], [10, 0], { ...onDesign, state: 'accepted', entryId: 7 }),
        draft(2, [10, 0], [11, 0], { ...onDesign, state: 'accepted', entryId: 7 }),
        draft(3, [12, 0], [13, 0], { ...onDesign, state: 'accepted', entryId: 8 }),
      ],
      [['accepted', 'entry:7', [1, 2]], ['single', 'draft:3', [3]]],
    ],
    [
      'drafts without a task never group',
      [draft(1, [9, 0], [10, 0]), draft(2, [10, 0], [11, 0])],
      [['single', 'draft:1', [1]], ['single', 'draft:2', [2]]],
    ],
    [
      'dismissed drafts stay single even on one task; equal starts keep id order',
      [
        draft(2, [9, 0], [10, 0], { ...onDesign, state: 'dismissed' }),
        draft(1, [9, 0], [10, 0], { ...onDesign, state: 'dismissed' }),
      ],
      [['single', 'draft:1', [1]], ['single', 'draft:2', [2]]],
    ],
  ])('%s', (_, drafts, expected) => {
    expect(shape(groupDrafts(drafts, new Set()))).toEqual(expected);
  });
});

describe('pickGroupDescription', () => {
  it.each([
    ['a plain description beats "Work in"', [['Work in Xcode', 60, []], ['Fix login form', 10, []]], 'Fix login form'],
    ['a draft with commits beats both', [['Work in Xcode', 60, []], ['Fix login form', 10, []], ['Auth', 5, ['c1']]], 'Auth'],
    ['"Work on" beats "Work in"', [['Work in Xcode', 60, []], ['Work on ticktally', 5, []]], 'Work on ticktally'],
    ['the longer span wins a tie', [['Short one', 10, []], ['Long one', 50, []]], 'Long one'],
    ['the earlier draft wins a full tie', [['First', 10, []], ['Second', 10, []]], 'First'],
    ['an empty description scores nothing; the text is trimmed', [['  ', 90, ['c']], ['  Tidy  ', 1, []]], 'Tidy'],
    ['no drafts give the empty text', [], ''],
  ] as [string, [string, number, string[]][], string][])('%s', (_, rows, expected) => {
    const drafts = rows.map(([description, minutes, commits], i) =>
      draft(i + 1, [9, 0], [9 + Math.floor(minutes / 60), minutes % 60], { description, commits }),
    );
    expect(pickGroupDescription(drafts)).toBe(expected);
  });
});

describe('isAiEligible (rounding 15)', () => {
  it.each([
    ['8 minutes with commits are too short', [draft(1, [9, 0], [9, 4], { commits: ['a'] }), draft(2, [10, 0], [10, 4])], false],
    ['12 minutes with one title are not enough', [draft(1, [9, 0], [9, 12], { titles: ['main.cpp'] })], false],
    ['two distinct titles are', [draft(1, [9, 0], [9, 6], { titles: ['a'] }), draft(2, [9, 6], [9, 12], { titles: ['b'] })], true],
    ['the same title twice is not', [draft(1, [9, 0], [9, 6], { titles: ['a'] }), draft(2, [9, 6], [9, 12], { titles: ['a'] })], false],
    ['commits are', [draft(1, [9, 0], [9, 12], { commits: ['Fix'] })], true],
    ['a meeting is', [draft(1, [9, 0], [9, 12], { kind: 'calendar' })], true],
  ])('%s', (_, drafts, expected) => {
    expect(isAiEligible(drafts, 15)).toBe(expected);
  });

  it('uses a minute as the threshold without rounding', () => {
    expect(isAiEligible([draft(1, [9, 0], [9, 1], { commits: ['a'] })], null)).toBe(true);
  });
});

describe('counts and plans of the view', () => {
  const day = [
    draft(1, [9, 0], [9, 40], onDesign),
    draft(2, [9, 40], [10, 0]),
    draft(3, [11, 0], [11, 50], onDesign),
    draft(4, [12, 0], [12, 30], onBuild),
    draft(5, [13, 0], [13, 20], { ...onBuild, state: 'dismissed' }),
    draft(6, [14, 0], [14, 10], { ...onBuild, state: 'accepted', entryId: 9 }),
  ];

  it('counts groups, assignable singles and split drafts, with each draft rounded on its own', () => {
    const items = groupDrafts(day, new Set());
    expect(acceptAllLabel(day, items)).toBe('Accept 2 · 2h 00m');
    expect(acceptAllCards(items).map((c) => c.map((d) => d.id))).toEqual([[1, 3], [4]]);
    const split = groupDrafts(day, new Set(['p1/t1']));
    expect(acceptAllLabel(day, split)).toBe('Accept 3 · 2h 00m');
    expect(acceptAllCards(split).map((c) => c.map((d) => d.id))).toEqual([[1], [3], [4]]);
    expect(reviewCount(day)).toBe('4 to review');
  });

  it.each([
    ['open drafts without tasks', [draft(1, [9, 0], [10, 0])], 'Pick tasks to accept', '1 to review'],
    ['nothing open', [draft(1, [9, 0], [10, 0], { state: 'dismissed' })], 'Nothing to accept', 'All caught up'],
  ])('reads right with %s', (_, drafts, label, count) => {
    expect(acceptAllLabel(drafts, groupDrafts(drafts, new Set()))).toBe(label);
    expect(reviewCount(drafts)).toBe(count);
  });

  it('offers groups, split drafts and open singles for selection', () => {
    const items = groupDrafts(day, new Set(['p1/t1']));
    expect(selectableUnits(items).map((u) => u.key)).toEqual(['draft:1', 'draft:3', 'draft:2', 'draft:4']);
    expect(selectableUnits(groupDrafts(day, new Set())).map((u) => u.key)).toEqual(['p1/t1', 'draft:2', 'draft:4']);
  });

  it('sends groups whole and other open drafts alone to AI, eligible ones only', () => {
    const withTitles = day.map((d) => ({ ...d, titles: [`t${d.id}`, `u${d.id}`] }));
    const groups = eligibleAiGroups(groupDrafts(withTitles, new Set()), 15);
    expect(groups.map((g) => g.map((d) => d.id))).toEqual([[1, 3], [2], [4]]);
  });

  it('finds the card of a picked draft', () => {
    const items = groupDrafts(day, new Set());
    expect(cardDraftId(items, 3)).toBe(1);
    expect(cardDraftId(groupDrafts(day, new Set(['p1/t1'])), 3)).toBe(3);
    expect(cardDraftId(items, 99)).toBeNull();
  });
});
