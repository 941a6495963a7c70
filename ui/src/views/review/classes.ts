// The class list the review's text buttons share, so its heading, list and footer read as one set of links.
export const LINK =
  'cursor-pointer text-xs font-medium text-tt-ink-muted underline-offset-2 hover:text-tt-ink hover:underline disabled:cursor-default disabled:opacity-50';
