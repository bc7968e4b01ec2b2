// Endless pulses (status dot, unsaved mark, recording clock, glowing stop buttons) change
// their look in steps. Each would start its steps when its element appeared, so two
// pulses on screen cost two frames per step; started together from the beginning of the
// document's timeline, their steps fall on the same frames.

export function keepEndlessPulsesInPhase(target: Document): void {
  target.addEventListener(
    'animationstart',
    (event) => {
      const element = event.target;
      if (!(element instanceof Element) || typeof element.getAnimations !== 'function') return;
      for (const animation of element.getAnimations()) {
        if (animation.effect?.getComputedTiming().iterations === Infinity) animation.startTime = 0;
      }
    },
    true,
  );
}
