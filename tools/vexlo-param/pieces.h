// The one walk over a text that the tool splits: into lines (the batch's changes, the lines of a
// file that does not parse) or into NUL-ended fields (the records of `batch -z`).
#ifndef VEXLO_PARAM_PIECES_H
#define VEXLO_PARAM_PIECES_H

#include <glib.h>
#include <string.h>

// One piece of a text: where it starts, its length without what ends it, and the offset just
// past that end (the next piece's start).
struct Piece {
  gsize start;
  gsize length;
  gsize end;
};

// Walks @length bytes of @text piece by piece, each ended by @separator or by the text's end; a
// text that ends in @separator has no empty piece after it, and an empty text has none at all.
// Lines ('\n') lose a CR before their LF, so that CR LF ends a line as LF does.
class PieceCursor {
 public:
  PieceCursor(const gchar *text, gsize length, gchar separator)
      : text_(text), length_(length), separator_(separator) {}

  // The next piece into @ret_piece; FALSE after the last.
  gboolean next(Piece *ret_piece) {
    if (offset_ >= length_)
      return FALSE;
    const void *found = memchr(text_ + offset_, separator_, length_ - offset_);
    const gsize stop =
        found != nullptr ? static_cast<gsize>(static_cast<const gchar *>(found) - text_) : length_;
    ret_piece->start = offset_;
    ret_piece->length = stop - offset_;
    ret_piece->end = found != nullptr ? stop + 1 : stop;
    if (separator_ == '\n' && ret_piece->length > 0 && text_[stop - 1] == '\r')
      --ret_piece->length;
    offset_ = ret_piece->end;
    return TRUE;
  }

 private:
  const gchar *text_;
  gsize length_;
  gchar separator_;
  gsize offset_ = 0;
};

#endif
