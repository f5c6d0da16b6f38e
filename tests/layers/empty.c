/* A library of the layer check's build holds nothing. */
typedef int kavro_layers_empty;
