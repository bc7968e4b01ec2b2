// Finds style rules of the built interface that reach the whole document: the root element
// (`:root`, `html`, or the theme attribute, which only the root carries) or the body.
//
// The global stylesheet is the only one that may style the document, and only with what a
// theme and the page's base need: design tokens (custom properties) and the colour scheme on
// the root, and the base font, colours and full height on `html` and `body`. A component's
// stylesheet applies to its own elements only; a rule of one that lands on the document (as
// `:global([data-theme='light']) .x`, which Vue compiles to `[data-theme=light]`) restyles
// every view at once, e.g. dims the whole window in one theme.
import postcss from 'postcss';

const ROOT_OR_BODY = /^(?::root|html|body)?(?:\[data-theme(?:[~|^$*]?=(?:"[^"]*"|'[^']*'|[^\]]*))?\])*$/;
const BARE_THEME_ATTRIBUTE = /^\[data-theme[^\]]*\]$/;
const DOCUMENT_BASE = new Set([
  'height',
  'font-family',
  'background',
  'background-color',
  'color',
  'line-height',
  '-webkit-font-smoothing',
  '-moz-osx-font-smoothing',
]);

const isThemeDeclaration = (property) => property.startsWith('--') || property === 'color-scheme';

function allowed(selector, property) {
  if (isThemeDeclaration(property)) return true;
  return (selector === 'html' || selector === 'body') && DOCUMENT_BASE.has(property);
}

/**
 * @param {{ name: string, css: string, global: boolean }[]} sheets the built stylesheets;
 *   `global` marks those the page links itself (the global stylesheet), the others are
 *   the components' and views' own.
 * @returns {string[]} one line per rule that reaches the document when it may not
 */
export function documentStyleFaults(sheets) {
  const faults = [];
  for (const sheet of sheets) {
    postcss.parse(sheet.css, { from: sheet.name }).walkRules((rule) => {
      if (rule.parent?.type === 'atrule' && /keyframes$/i.test(rule.parent.name)) return;
      const documentSelectors = rule.selectors.map((s) => s.trim()).filter((s) => s !== '' && ROOT_OR_BODY.test(s));
      if (documentSelectors.length === 0) return;
      const properties = rule.nodes.filter((node) => node.type === 'decl').map((decl) => decl.prop.toLowerCase());
      for (const selector of documentSelectors) {
        let why = null;
        if (BARE_THEME_ATTRIBUTE.test(selector)) {
          why = 'a bare theme attribute is what `:global([data-theme=...])` followed by more selector leaves';
        } else if (!sheet.global) {
          why = "a component's style applies to its own elements, not to the document";
        } else {
          const refused = properties.filter((p) => !allowed(selector, p));
          if (refused.length > 0) why = `the document takes only tokens, the colour scheme and its base styles here, not ${refused.join(', ')}`;
        }
        if (why) faults.push(`${sheet.name}: "${selector}" { ${properties.join('; ')} }: ${why}`);
      }
    });
  }
  return faults;
}

/** The stylesheets that the built page links itself, as paths relative to the build folder. */
export function linkedStylesheets(indexHtml) {
  const links = [...indexHtml.matchAll(/<link\b[^>]*>/gi)].map((m) => m[0]).filter((tag) => /\brel=["']?stylesheet\b/i.test(tag));
  return links.map((tag) => tag.match(/\bhref=["']?([^"'\s>]+)/i)?.[1]).filter(Boolean).map((href) => href.replace(/^\//, ''));
}
