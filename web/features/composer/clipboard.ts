// What a paste into the composer brings.

/** The first image on the clipboard as a file, keeping its type; one without a name gets the given
 * name. Null when the clipboard holds no image. */
export function pastedImage(data: DataTransfer | null, fallbackName: string): File | null {
  for (const item of Array.from(data?.items ?? [])) {
    if (item.kind !== 'file' || !item.type.startsWith('image/')) continue;
    const file = item.getAsFile();
    if (!file) continue;
    return new File([file], file.name || fallbackName, { type: file.type || item.type });
  }
  return null;
}
