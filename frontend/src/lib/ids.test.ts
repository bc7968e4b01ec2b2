import { describe, expect, it, vi } from 'vitest';
import { uuidV4 } from './ids';

describe('uuidV4', () => {
  it('gives the 36-character lower-case version-4 form from getRandomValues', () => {
    const spy = vi.spyOn(crypto, 'getRandomValues');
    const ids = Array.from({ length: 200 }, () => uuidV4());
    expect(spy).toHaveBeenCalledTimes(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(200);
  });

  it('sets the version and variant bits whatever the random bytes are', () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      (array as unknown as Uint8Array).fill(0xff);
      return array;
    });
    expect(uuidV4()).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });
});
