// The types of field-ink.mjs, for the browser tests.

export interface FieldText {
  where: string;
  kind: 'value' | 'placeholder';
  colour: number[];
  box: { x: number; y: number; w: number; h: number };
}

export interface FieldInk {
  where: string;
  kind: 'value' | 'placeholder';
  ink: number;
  meant: number;
}

export function fieldsOnPage(): FieldText[];
export function inkOfFields(args: readonly [string, FieldText[]]): Promise<FieldInk[]>;
export function misreadFields(seen: FieldInk[]): FieldInk[];
