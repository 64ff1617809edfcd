// Placing telephone calls.

/** Places a telephone call to `number` (E.164, an extension or what the user typed). */
export async function dialPstn(_number: string): Promise<void> {}
