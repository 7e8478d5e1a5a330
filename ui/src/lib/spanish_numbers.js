// How the page writes numbers in Spanish: a noun agrees with its count (singular for exactly one,
// plural for everything else, zero included) and decimals take a comma. Every count and every
// decimal the page shows goes through here.

/** The word that agrees with `n`: `one` when n is exactly 1, else `many`. */
export const plural = (n, one, many) => (Number(n) === 1 ? one : many);

/** "1 archivo", "0 archivos", "12 archivos"; a missing count reads as 0. */
export function counted(n, one, many) {
  const value = Number(n) || 0;
  return `${value} ${plural(value, one, many)}`;
}

/** `value` with `digits` decimals and a decimal comma: "0,03", "2,4". */
export const decimal = (value, digits) => (Number(value) || 0).toFixed(digits).replace('.', ',');
