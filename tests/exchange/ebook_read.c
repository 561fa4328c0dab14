/* Reads a vCard file with Evolution's own parser (libebook-contacts) and
 * prints a line for each card: its full name, its UID, the phone numbers
 * Evolution files in its fields (mobile, home, business, other, ...) and
 * how many TEL properties it kept in all:
 *
 *   Иванов Иван|urn:uuid:...|mobile=+7 900 111-22-33|other=8 (495) 123-45-67|tels=2
 */
#include <libebook-contacts/libebook-contacts.h>
#include <stdio.h>
#include <string.h>

static const struct {
  EContactField field;
  const char *name;
} fields[] = {
    {E_CONTACT_PHONE_MOBILE, "mobile"},        {E_CONTACT_PHONE_HOME, "home"},
    {E_CONTACT_PHONE_HOME_2, "home2"},         {E_CONTACT_PHONE_BUSINESS, "business"},
    {E_CONTACT_PHONE_BUSINESS_2, "business2"}, {E_CONTACT_PHONE_OTHER, "other"},
    {E_CONTACT_PHONE_PRIMARY, "primary"},      {E_CONTACT_PHONE_CAR, "car"},
};

int main(int argc, char **argv) {
  gchar *text = NULL;
  if (argc != 2 || !g_file_get_contents(argv[1], &text, NULL, NULL)) {
    fprintf(stderr, "usage: ebook_read FILE.vcf\n");
    return 2;
  }
  const char *at = text;
  for (;;) {
    const char *begin = strstr(at, "BEGIN:VCARD");
    const char *end = begin ? strstr(begin, "END:VCARD") : NULL;
    if (!end) break;
    end += strlen("END:VCARD");
    gchar *one = g_strndup(begin, (gsize)(end - begin));
    EContact *contact = e_contact_new_from_vcard(one);
    const char *name = e_contact_get_const(contact, E_CONTACT_FULL_NAME);
    const char *uid = e_contact_get_const(contact, E_CONTACT_UID);
    printf("%s|%s", name ? name : "", uid ? uid : "");
    for (unsigned i = 0; i < G_N_ELEMENTS(fields); ++i) {
      const char *number = e_contact_get_const(contact, fields[i].field);
      if (number) printf("|%s=%s", fields[i].name, number);
    }
    GList *tels = e_contact_get_attributes(contact, E_CONTACT_TEL);
    printf("|tels=%u\n", g_list_length(tels));
    g_list_free_full(tels, (GDestroyNotify)e_vcard_attribute_free);
    g_object_unref(contact);
    g_free(one);
    at = end;
  }
  g_free(text);
  return 0;
}
