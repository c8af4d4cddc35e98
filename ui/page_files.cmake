# The page's files: stored in the program and served at the root of its
# origin. join.cmake makes app.js from ui/src; the others are copied from ui/.
set(KLARVO_PAGE_FILES index.html app.js style.css logo.png)
