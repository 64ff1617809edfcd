// The error envelope every failed REST answer carries: {error: {code, message, retryable, details}}.
export class HttpError extends Error {
  constructor(status, code, message, { retryable = false, details } = {}) {
    super(message || code);
    this.status = status;
    this.code = code;
    this.retryable = retryable;
    this.details = details;
  }

  envelope() {
    const error = { code: this.code, message: this.message, retryable: this.retryable };
    if (this.details !== undefined) error.details = this.details;
    return { error };
  }
}

// A refusal of an acknowledged realtime event: {ok: false, code, retryable}, plus any fields.
export class AckError extends Error {
  constructor(code, { retryable = false, message, fields } = {}) {
    super(message || code);
    this.code = code;
    this.retryable = retryable;
    this.fields = fields;
  }
}

export const badRequest = (message, details) => new HttpError(400, 'VALIDATION_FAILED', message, { details });
export const notFound = (code = 'NOT_FOUND', message = 'Bulunamadı') => new HttpError(404, code, message);
export const forbidden = (code = 'FORBIDDEN', message = 'Bu işlem için yetkiniz yok') => new HttpError(403, code, message);
