import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain build script without type declarations
import { documentStyleFaults, linkedStylesheets } from '../scripts/document-styles.mjs';

// What the build's check refuses: a rule of a component's stylesheet, or any rule that is
// not a theme's tokens or the page's base, on the root element or the body.

const faultsOf = (css: string, global: boolean): string[] => documentStyleFaults([{ name: 'sheet.css', css, global }]);

describe('rules that reach the whole document', () => {
  it.each([
    ['the tokens and colour scheme of both themes', ':root,:root[data-theme=dark]{color-scheme:dark;--color-bg:#0a0a0f}:root[data-theme=light]{color-scheme:light;--color-bg:#f8fafc}'],
    ["the body's base font and colours", 'body{font-family:Olney,sans-serif;background:var(--color-bg);color:var(--color-text);line-height:1.6;-webkit-font-smoothing:antialiased}'],
    ['the full height of the document and the application root', 'html,body,#app{height:100%}'],
    ['a theme rule of an element inside the document', ':root[data-theme=light] .about-logo{filter:brightness(0)}'],
    ['keyframes', '@keyframes fadeIn{0%{opacity:0}to{opacity:1}}'],
  ])('the global stylesheet may hold %s', (_what, css) => {
    expect(faultsOf(css, true)).toEqual([]);
  });

  it.each([
    ['a filter on the theme attribute alone (what `:global([data-theme=light]) .x` compiles to)', '[data-theme=light]{filter:brightness(.3)}', true],
    ['a bare theme attribute even with tokens only', '[data-theme=light]{--color-bg:#fff}', true],
    ['a filter on the root in one theme', ':root[data-theme=light]{--color-bg:#fff;filter:brightness(.3)}', true],
    ['a background on the root', ':root{background:red}', true],
    ['a transform on the body', 'body{transform:scale(.5)}', true],
    ['an opacity on html inside a media query', '@media (width<=900px){html{opacity:.5}}', true],
    ['a rule on the body among other selectors', '.panel,body{filter:blur(2px)}', true],
    ["a component's tokens on the root", ':root{--color-bg:#fff}', false],
    ["a component's body background", 'body{background:red}', false],
    ["a component's theme rule", ':root[data-theme=light]{color-scheme:light}', false],
  ])('refuses %s', (_what, css, global) => {
    expect(faultsOf(css, global)).toHaveLength(1);
  });

  it('names the sheet, the selector and what the rule sets', () => {
    expect(faultsOf('[data-theme=light]{color:#1f2937;filter:brightness(.3)}', false)).toEqual([
      expect.stringMatching(/^sheet\.css: "\[data-theme=light\]" \{ color; filter \}: /),
    ]);
  });

  it('reads the stylesheets the page links, not its icon or scripts', () => {
    const html = `<link rel="icon" href="/favicon.svg"><script type="module" src="/assets/index-A.js"></script>
      <link rel="stylesheet" crossorigin href="/assets/index-B.css">`;
    expect(linkedStylesheets(html)).toEqual(['assets/index-B.css']);
  });
});
