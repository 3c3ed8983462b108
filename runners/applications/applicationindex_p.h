#ifndef APPLICATIONINDEX_P_H
#define APPLICATIONINDEX_P_H

#include <QtGlobal>

// How much a match in each kind of field counts (see ApplicationIndex's class comment). The build
// gives the fields these weights; the search knows from them what an entry can score at best.
const qreal s_nameWeight = 1.0;
const qreal s_untranslatedNameWeight = 0.95;
const qreal s_genericNameWeight = 0.75;
const qreal s_keywordWeight = 0.7;
const qreal s_untranslatedWeight = 0.65;
const qreal s_commentWeight = 0.5;

#endif
