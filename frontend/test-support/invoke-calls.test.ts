import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import ts from 'typescript';

// The command and event maps must make a wrong `invoke` or `listen` a compile error.
// invoke-calls.ts marks the refused calls with `@ts-expect-error`; here the markers are taken out
// and the file is compiled with the interface's own compiler options, so each refused call must
// show its own error and the accepted calls none.

const root = resolve(__dirname, '..');
const fixture = join(root, 'test-support', 'invoke-calls.ts');
const marker = /^\s*\/\/ @ts-expect-error (.*)$/;

function compilerOptions(): ts.CompilerOptions {
  const configPath = join(root, 'tsconfig.json');
  const config = ts.readConfigFile(configPath, (path) => ts.sys.readFile(path));
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath));
  return { ...parsed.options, noEmit: true, types: [] };
}

describe('the typed invoke and listen', () => {
  it('refuses exactly the marked calls', () => {
    const lines = readFileSync(fixture, 'utf8').split('\n');
    const expected = new Map<number, string>();
    const unmarked = lines.map((line, index) => {
      const found = marker.exec(line);
      if (!found) return line;
      expected.set(index + 2, found[1]); // the call is on the line after its marker
      return '';
    });
    expect(expected.size).toBeGreaterThan(0);

    const options = compilerOptions();
    const host = ts.createCompilerHost(options);
    const readFile = host.readFile.bind(host);
    host.readFile = (path) => (resolve(path) === fixture ? unmarked.join('\n') : readFile(path));
    const program = ts.createProgram([fixture], options, host);
    const source = program.getSourceFile(fixture)!;
    const refused = new Map<number, string>();
    for (const d of [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)]) {
      const line = source.getLineAndCharacterOfPosition(d.start ?? 0).line + 1;
      refused.set(line, ts.flattenDiagnosticMessageText(d.messageText, ' '));
    }

    const unexpectedErrors = [...refused].filter(([line]) => !expected.has(line));
    const compiledMarkedCalls = [...expected].filter(([line]) => !refused.has(line)).map(([, why]) => why);
    expect({ unexpectedErrors, compiledMarkedCalls }).toEqual({ unexpectedErrors: [], compiledMarkedCalls: [] });
  }, 60_000);
});
