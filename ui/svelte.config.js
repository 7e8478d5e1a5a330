export default {
  compilerOptions: {
    // Styles go to the application's style sheet, never into style elements made at run time:
    // the page's policy allows only its own sheets.
    css: 'external',
  },
};
