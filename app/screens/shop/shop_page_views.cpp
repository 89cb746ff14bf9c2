#include "screens/shop/shop_page_views.h"
