/** Computes the price of a basket. */
export function computeBasketPrice(items: number[]): number {
  return items.reduce((a, b) => a + b, 0);
}
