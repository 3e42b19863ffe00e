/* Renders through the C interface of the installed shared library. */
#include <stdio.h>
#include <string.h>

#include <tessil/tessil.h>

int main(void) {
  TessilRenderResult *none = tessil_render_qrn5(NULL);
  const int refused = none->text == NULL && strcmp(none->error, "null options pointer") == 0;
  tessil_render_result_free(none);
  if (!refused) return 1;
  puts("find_package C consumer: ok");
  return 0;
}
