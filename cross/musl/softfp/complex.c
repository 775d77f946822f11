/* Complex multiplication as the compiler calls it for -msoft-float code (__mulsc3, __muldc3),
 * which the hard-float libgcc has in hard-float form only. The rules are C's Annex G: the plain
 * product, and when it is NaN in both parts, the infinities of the operands recovered so that an
 * infinite operand gives an infinite result. */
#define RECOVER_INFINITIES(type, copysign_, isinf_, isnan_) \
  do { \
    int recalc = 0; \
    if (isinf_(a) || isinf_(b)) { \
      a = copysign_(isinf_(a) ? 1 : 0, a); \
      b = copysign_(isinf_(b) ? 1 : 0, b); \
      if (isnan_(c)) c = copysign_(0, c); \
      if (isnan_(d)) d = copysign_(0, d); \
      recalc = 1; \
    } \
    if (isinf_(c) || isinf_(d)) { \
      c = copysign_(isinf_(c) ? 1 : 0, c); \
      d = copysign_(isinf_(d) ? 1 : 0, d); \
      if (isnan_(a)) a = copysign_(0, a); \
      if (isnan_(b)) b = copysign_(0, b); \
      recalc = 1; \
    } \
    if (!recalc && (isinf_(ac) || isinf_(bd) || isinf_(ad) || isinf_(bc))) { \
      if (isnan_(a)) a = copysign_(0, a); \
      if (isnan_(b)) b = copysign_(0, b); \
      if (isnan_(c)) c = copysign_(0, c); \
      if (isnan_(d)) d = copysign_(0, d); \
      recalc = 1; \
    } \
    if (recalc) { \
      x = (type) __builtin_inf() * (a * c - b * d); \
      y = (type) __builtin_inf() * (a * d + b * c); \
    } \
  } while (0)

#define MULTIPLY(name, type, copysign_, isinf_, isnan_) \
  type _Complex name(type a, type b, type c, type d) \
  { \
    type ac = a * c, bd = b * d, ad = a * d, bc = b * c; \
    type x = ac - bd, y = ad + bc; \
    type _Complex z; \
    if (isnan_(x) && isnan_(y)) \
      RECOVER_INFINITIES(type, copysign_, isinf_, isnan_); \
    __real__ z = x; \
    __imag__ z = y; \
    return z; \
  }

MULTIPLY(__mulsc3, float, __builtin_copysignf, __builtin_isinf, __builtin_isnan)
MULTIPLY(__muldc3, double, __builtin_copysign, __builtin_isinf, __builtin_isnan)
